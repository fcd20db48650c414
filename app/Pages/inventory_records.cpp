#include "inventory_records.h"

#include "client.h"
#include "constant.h"
#include "errors.h"

#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The history's rows as records; each delivery is written to the console as it comes.
class HistoryList : public LiveList<InventoryHistoryItem>
{
public:
    using LiveList::LiveList;

protected:
    bool convert(const QList<QJsonObject> &rows) override
    {
        qDebug().noquote() << u"Received data from Supabase: "_s << rows;
        return LiveList::convert(rows);
    }
};

} // namespace

InventoryRecordsState::InventoryRecordsState(QObject *parent)
    : QObject(parent), m_profile(new ProfileGate(this)), m_entries(new HistoryList(this)),
      m_shown(new HistoryFilter(this))
{
    m_shown->setSourceModel(m_entries);
    connect(m_profile, &ProfileGate::isLoadingChanged, this,
            [this] { setIsLoading(m_profile->isLoading()); });
}

void InventoryRecordsState::open()
{
    m_profile->load();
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
    QPointer self(this);
    setIsLoading(true);
    try {
        // The entries are only ever added; their own id keys them.
        Supabase::StreamQuery query = client().from(u"inventory_history"_s).stream({u"id"_s});
        query.order(u"date"_s); // newest first
        QCoro::Task<> subscribed = m_entries->subscribe(query);
        co_await std::move(subscribed);
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(u"Failed to fetch items: "_s + e.message());
    } catch (const Supabase::Cancelled &) {
        // The screen closed before the first list came.
    } catch (const std::exception &e) {
        // Not the database's refusal: the stream keeps trying and delivers when it can.
        if (self)
            qWarning().noquote() << u"The history could not be loaded yet: "_s + QString::fromUtf8(e.what());
    }
    if (self)
        setIsLoading(false);
}

void InventoryRecordsState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
