/*
 * Keeps the history entries live and remembers which item, if any, narrows them. The full list is
 * the source of the filter model; getItems fills the full list, while toggleSorting changes only
 * the selection and hands it to the filter.
 */
#include "inventory_records.h"

#include "parish_data.h"
#include "screen_live_list.h"

#include <QPointer>

using namespace Qt::StringLiterals;

InventoryRecordsState::InventoryRecordsState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent),
      m_entries(new LoggedLiveList<InventoryHistoryItem>(this)), m_shown(new HistoryFilter(this))
{
    m_shown->setSourceModel(m_entries);
}

void InventoryRecordsState::open()
{
    profile()->load();
    getItems();
}

void InventoryRecordsState::toggleSorting(const QString &itemName)
{
    // Tapping A filters by A, and tapping A again shows everything but keeps the name. Tapping B
    // while A is selected moves straight to B.
    if (itemName == m_selectedItemName) {
        m_filterOn = !m_filterOn;
    } else {
        m_filterOn = true;
        m_selectedItemName = itemName;
    }
    // The filter comes before the signal, so handlers find rows and properties in agreement.
    m_shown->setSelection(m_filterOn, m_selectedItemName);
    Q_EMIT selectionChanged();
}

QCoro::Task<> InventoryRecordsState::getItems()
{
    Work busy(this);
    QCoro::Task<> subscribed =
        subscribeForScreen(this, m_entries, ParishData::inventoryHistoryNewestFirst(),
                           u"Failed to fetch items: "_s, u"The history could not be loaded yet: "_s);
    co_await std::move(subscribed);
}
