#pragma once
// The inventory history: every quantity change as a live card, newest first; a tap on a card
// narrows the list to that item's changes, and a tap on one of those widens it again.

#include "history_filter.h"
#include "inventory_history_item.h"
#include "live_list_model.h"
#include "screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class InventoryRecordsState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    // Every delivered entry; `shown` is what the list area shows of them.
    Q_PROPERTY(LiveListModel *entries READ entries CONSTANT)
    Q_PROPERTY(HistoryFilter *shown READ shown CONSTANT)
    Q_PROPERTY(bool filterOn READ filterOn NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedItemName READ selectedItemName NOTIFY selectionChanged)
public:
    explicit InventoryRecordsState(QObject *parent = nullptr);
    LiveList<InventoryHistoryItem> *entries() const { return m_entries; }
    HistoryFilter *shown() const { return m_shown; }
    bool filterOn() const { return m_filterOn; }
    QString selectedItemName() const { return m_selectedItemName; }

    // Starts the profile load and the live list; waits for neither.
    Q_INVOKABLE void open();
    // A card was tapped: its item's name selects that item, or switches the filter when it is
    // already the selected one.
    Q_INVOKABLE void toggleSorting(const QString &itemName);
    QCoro::Task<> getItems();

Q_SIGNALS:
    void selectionChanged();

private:
    LiveList<InventoryHistoryItem> *m_entries;
    HistoryFilter *m_shown;
    bool m_filterOn = false;
    QString m_selectedItemName; // null until a card is tapped
};
