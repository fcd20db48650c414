#pragma once
// A live list of a table's rows: the whole list first, then again after every change, merged by
// primary key in sorted position, each time with what the change did.
//
// It joins the table's realtime channel first and fetches only once the server reports
// "Subscribed to PostgreSQL"; changes that arrive during the fetch are applied over the fetched
// rows, so none falls between the two. After a lost connection it rejoins and fetches the same
// way. Destroying it leaves the channel.

#include "postgrest/stream_query.h"
#include "realtime/row_change.h"
#include "realtime/row_set.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <exception>

namespace Supabase {

class RealtimeChannel;

class TableStream : public QObject
{
    Q_OBJECT
public:
    TableStream(const StreamQuery &query, QObject *owner);
    ~TableStream() override;

    const QList<QJsonObject> &rows() const { return m_rows.rows(); }
    bool delivered() const { return m_delivered; }
    // Returns after the first delivery; throws what prevented it (DatabaseError for a refused fetch).
    QCoro::Task<> ready();

Q_SIGNALS:
    // `rows` is the stream's own list, valid during the call: receivers apply `change` and copy
    // what they keep (a copy is cheap until the next change, which then copies the list).
    void rowsChanged(const QList<QJsonObject> &rows, const Supabase::RowChange &change);
    void error(const QString &message);
    void settled();    // first delivery or the failure of the first fetch
    void subscribed(); // the channel is live; the fetch has just been sent

private:
    void startFetch();
    QCoro::Task<> fetch(int generation);
    void onChange(const QJsonObject &data);
    RowChange apply(const QJsonObject &data);

    StreamQuery m_query;
    RowSet m_rows;
    // Owned by the client's socket, which may go first (a client replaced while screens stay).
    QPointer<RealtimeChannel> m_channel;
    bool m_fetching = false;
    bool m_delivered = false;
    int m_generation = 0;
    QList<QJsonObject> m_pending; // changes that arrived during the fetch
    std::exception_ptr m_failure;
};

} // namespace Supabase
