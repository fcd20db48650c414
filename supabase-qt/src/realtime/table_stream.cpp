/*
 * Merges a table fetch and a channel's change events into one RowSet. Each `subscribed` runs
 * startFetch(), which raises m_generation and sets m_fetching; until that fetch ends, onChange()
 * queues changes in m_pending. fetch() then resets the rows, replays the queue and emits a single
 * rowsChanged, after which changes are applied as they come. settled() wakes whoever waits in
 * ready().
 */
#include "realtime/table_stream.h"

#include "client.h"
#include "errors.h"
#include "realtime/realtime_channel.h"
#include "realtime/realtime_socket.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace Supabase {
namespace {

// Gives each stream its own topic. The socket routes frames by topic, so two streams on one table
// with different filters would otherwise receive each other's changes.
int g_streamCounter = 0;

} // namespace

TableStream::TableStream(const StreamQuery &query, QObject *owner)
    : QObject(owner), m_query(query), m_rows(query.primaryKey(), query.orderColumn(), query.ascending())
{
    QJsonObject binding{{u"event"_s, u"*"_s}, {u"schema"_s, u"public"_s}, {u"table"_s, query.table()}};
    if (!query.filterColumn().isEmpty())
        binding.insert(u"filter"_s, QString(query.filterColumn() + u"=eq."_s + query.filterValue()));
    RealtimeSocket &socket = query.client()->realtime();
    m_channel = socket.channel(u"realtime:public:%1:%2"_s.arg(query.table()).arg(++g_streamCounter),
                               QJsonArray{binding});
    // Slots run in the order they were connected, so the fetch has started before receivers hear
    // `subscribed`. subscribe() comes after all the connections so that no signal is missed.
    connect(m_channel, &RealtimeChannel::subscribed, this, &TableStream::startFetch);
    connect(m_channel, &RealtimeChannel::subscribed, this, &TableStream::subscribed);
    connect(m_channel, &RealtimeChannel::postgresChange, this, &TableStream::onChange);
    connect(m_channel, &RealtimeChannel::errorOccurred, this, &TableStream::error);
    m_channel->subscribe();
}

TableStream::~TableStream()
{
    if (!m_channel)
        return;
    m_channel->unsubscribe();
    // Deletion is deferred because the stream may be destroyed by a handler that one of the
    // channel's own signals led to.
    m_channel->deleteLater();
}

QCoro::Task<> TableStream::ready()
{
    QPointer self(this);
    if (!m_delivered && !m_failure)
        co_await qCoro(this, &TableStream::settled);
    // The stream may have been destroyed during the wait, so no member is read before this check.
    if (!self)
        throw Cancelled();
    // A failed refetch after a first delivery is not thrown: the earlier rows are still there.
    if (!m_delivered && m_failure)
        std::rethrow_exception(m_failure);
}

void TableStream::startFetch()
{
    // Every (re)subscription starts a new fetch; an older one still running is outdated.
    m_fetching = true;
    // The changes queued so far were committed before this fetch is sent, so its rows include
    // them.
    m_pending.clear();
    fetch(++m_generation);
}

QCoro::Task<> TableStream::fetch(int generation)
{
    QPointer self(this);
    PostgrestQuery query = m_query.client()->from(m_query.table());
    query.select().cancelWith(this);
    if (!m_query.filterColumn().isEmpty())
        query.eq(m_query.filterColumn(), m_query.filterValue());
    // The primary key breaks ties, so the fetched order is the one the stream keeps.
    if (!m_query.orderColumn().isEmpty()) {
        query.order(m_query.orderColumn(), m_query.ascending());
        for (const QString &column : m_query.primaryKey())
            query.order(column, m_query.ascending());
    }

    QJsonArray fetched;
    QString failure;
    try {
        fetched = co_await query.execute();
    } catch (const Cancelled &) {
        co_return;
    } catch (const Error &e) {
        failure = e.message();
        if (self)
            m_failure = std::current_exception();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (self)
            m_failure = std::current_exception();
    }
    // `self` is tested first because m_generation belongs to the stream. If a rejoin starts fetch
    // 2 while fetch 1 runs, fetch 1 stops here and leaves m_fetching and m_pending to fetch 2.
    if (!self || generation != m_generation)
        co_return;
    if (!failure.isEmpty()) {
        m_fetching = false;
        m_pending.clear();
        Q_EMIT error(failure);
        Q_EMIT settled();
        co_return;
    }

    QList<QJsonObject> rows;
    rows.reserve(fetched.size());
    for (const QJsonValue row : std::as_const(fetched))
        rows.append(row.toObject());
    // The reset is reported only after the queue is replayed, so receivers get the final list once
    // and no separate signal for each queued change.
    const RowChange reset = m_rows.reset(std::move(rows));
    // Changes committed after the subscription, some of them perhaps already in the fetched rows:
    // applied in commit order by key, they end in the same state either way.
    for (const QJsonObject &data : std::as_const(m_pending))
        apply(data);
    m_pending.clear();
    m_fetching = false;
    // The state is complete before the signals go out, since handlers and ready() read it.
    m_failure = nullptr;
    m_delivered = true;
    Q_EMIT rowsChanged(m_rows.rows(), reset);
    Q_EMIT settled();
}

void TableStream::onChange(const QJsonObject &data)
{
    // A change the server could not send whole: the list is no longer exact, fetch it again.
    if (!data.value(u"errors"_s).isNull() && !data.value(u"errors"_s).isUndefined()) {
        startFetch();
        return;
    }
    if (m_fetching) {
        m_pending.append(data);
        return;
    }
    // The first fetch failed, so there is no list to apply the change to; a partial one would look
    // like the whole table. The next `subscribed` fetches again.
    if (!m_delivered)
        return;
    const RowChange change = apply(data);
    if (change.kind != RowChange::None)
        Q_EMIT rowsChanged(m_rows.rows(), change);
}

// Only UPDATE passes the old record on, as its key may have changed. An unknown type changes
// nothing and returns None.
RowChange TableStream::apply(const QJsonObject &data)
{
    const QString type = data.value(u"type"_s).toString();
    if (type == u"INSERT"_s)
        return m_rows.upsert(data.value(u"record"_s).toObject());
    if (type == u"UPDATE"_s)
        return m_rows.upsert(data.value(u"record"_s).toObject(), data.value(u"old_record"_s).toObject());
    if (type == u"DELETE"_s)
        return m_rows.remove(data.value(u"old_record"_s).toObject());
    return {};
}

} // namespace Supabase
