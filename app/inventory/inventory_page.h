#pragma once
// The inventory screen: every item as a live card, the most recently edited first, with the way to
// add an item and to change an item's quantity.

#include "item.h"
#include "live_list_model.h"
#include "screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class InventoryPageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LiveListModel *items READ items CONSTANT)
public:
    explicit InventoryPageState(QObject *parent = nullptr);
    LiveList<Item> *items() const { return m_items; }

    // Starts the profile load and the live list; waits for neither.
    Q_INVOKABLE void open();
    // Opens the quantity editor for the card's item (the map of Item::toJson).
    Q_INVOKABLE void editItemQuantity(const QVariantMap &item);
    // The screen is on top again: after the editor it loads its list again.
    Q_INVOKABLE void shownAgain();
    // Starts (or restarts) the live list of `inventory`.
    QCoro::Task<> getItems();

private:
    LiveList<Item> *m_items;
    bool m_editorOpen = false;
};
