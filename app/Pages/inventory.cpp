#include "inventory.h"

#include "client.h"
#include "constant.h"
#include "errors.h"
#include "navigator.h"

#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The inventory's rows as records; each delivery is written to the console as it comes.
class ItemList : public LiveList<Item>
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

InventoryPageState::InventoryPageState(QObject *parent)
    : QObject(parent), m_profile(new ProfileGate(this)), m_items(new ItemList(this))
{
    // The screen shares one busy flag between its two loads.
    connect(m_profile, &ProfileGate::isLoadingChanged, this,
            [this] { setIsLoading(m_profile->isLoading()); });
}

void InventoryPageState::open()
{
    m_profile->load();
    getItems();
}

void InventoryPageState::editItemQuantity(const QVariantMap &item)
{
    m_editorOpen = Navigator::instance()->push(u"EditItemPage"_s, {{u"item"_s, item}});
}

void InventoryPageState::shownAgain()
{
    if (!m_editorOpen)
        return;
    m_editorOpen = false;
    getItems();
}

QCoro::Task<> InventoryPageState::getItems()
{
    QPointer self(this);
    setIsLoading(true);
    try {
        Supabase::StreamQuery query = client().from(u"inventory"_s).stream({u"item_id"_s});
        query.order(u"edited_at"_s); // newest first
        QCoro::Task<> subscribed = m_items->subscribe(query);
        co_await std::move(subscribed);
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            showErrorSnackBar(u"Failed to fetch items: "_s + e.message());
    } catch (const Supabase::Cancelled &) {
        // Closed, or replaced by a newer subscription, before the first list came.
    } catch (const std::exception &e) {
        // Not the database's refusal: the stream keeps trying and delivers when it can.
        if (self)
            qWarning().noquote() << u"The inventory could not be loaded yet: "_s +
                                        QString::fromUtf8(e.what());
    }
    if (self)
        setIsLoading(false);
}

void InventoryPageState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
