/*
 * Collects what a live stream watches; open() passes the finished description to a new
 * TableStream.
 */
#include "postgrest/stream_query.h"

#include "realtime/table_stream.h"

namespace Supabase {

StreamQuery::StreamQuery(Client *client, const QString &table, const QStringList &primaryKey)
    : m_client(client), m_table(table), m_primaryKey(primaryKey)
{
}

StreamQuery &StreamQuery::order(const QString &column, bool ascending)
{
    // A further call replaces the order, where PostgrestQuery::order() adds a tie-breaker.
    m_orderColumn = column;
    m_ascending = ascending;
    return *this;
}

StreamQuery &StreamQuery::eq(const QString &column, const QString &value)
{
    m_filterColumn = column;
    m_filterValue = value;
    return *this;
}

TableStream *StreamQuery::open(QObject *owner) const
{
    return new TableStream(*this, owner);
}

} // namespace Supabase
