#include "inventory_records.h"

#include "backend_client.h"
#include "client.h"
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
    if (itemName == m_selectedItemName) {
        m_filterOn = !m_filterOn;
    } else {
        m_filterOn = true;
        m_selectedItemName = itemName;
    }
    m_shown->setSelection(m_filterOn, m_selectedItemName);
    Q_EMIT selectionChanged();
}

QCoro::Task<> InventoryRecordsState::getItems()
{
    Work busy(this);
    // The entries are only ever added; their own id keys them.
    Supabase::StreamQuery query = client().from(u"inventory_history"_s).stream({u"id"_s});
    query.order(u"date"_s); // newest first
    QCoro::Task<> subscribed = subscribeForScreen(this, m_entries, query, u"Failed to fetch items: "_s,
                                                  u"The history could not be loaded yet: "_s);
    co_await std::move(subscribed);
}
