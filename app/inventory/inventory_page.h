#pragma once
// The inventory screen: every item as a live card, the most recently edited first, with the way to
// add an item and to change an item's quantity.

#include "item.h"
#include "live_list_model.h"
#include "profile_gate.h"

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class InventoryPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
    Q_PROPERTY(LiveListModel *items READ items CONSTANT)
    // On while the profile load or the list's subscription is under way; the first to end clears it.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    explicit InventoryPageState(QObject *parent = nullptr);
    ProfileGate *profile() const { return m_profile; }
    LiveList<Item> *items() const { return m_items; }
    bool isLoading() const { return m_isLoading; }

    // Starts the profile load and the live list; waits for neither.
    Q_INVOKABLE void open();
    // Opens the quantity editor for the card's item (the map of Item::toJson).
    Q_INVOKABLE void editItemQuantity(const QVariantMap &item);
    // The screen is on top again: after the editor it loads its list again.
    Q_INVOKABLE void shownAgain();
    // Starts (or restarts) the live list of `inventory`.
    QCoro::Task<> getItems();

Q_SIGNALS:
    void isLoadingChanged();

private:
    void setIsLoading(bool loading);

    ProfileGate *m_profile;
    LiveList<Item> *m_items;
    bool m_isLoading = false;
    bool m_editorOpen = false;
};
