/*
 * Builds PostgREST requests for one table and turns the answers into rows or exceptions. The
 * chained calls collect parameters in m_params, which url() encodes in that order. Reads go
 * through readRequest(), writes through writeRequest(); both are sent by the client, and checked()
 * must see the answer before a body is parsed. stream() hands the table and the last equality
 * filter to a StreamQuery instead of sending anything.
 */
#include "postgrest/postgrest_query.h"

#include "client.h"
#include "errors.h"
#include "postgrest/query_encoding.h"
#include "postgrest/stream_query.h"

#include "json/json.h"

using namespace Qt::StringLiterals;

namespace Supabase {

PostgrestQuery::PostgrestQuery(Client *client, const QString &table) : m_client(client), m_table(table) {}

void PostgrestQuery::setParam(const QString &key, const QString &value)
{
    // Replaces an existing value in place, so a second select() or limit() overrides the first and
    // keeps its position in the URL.
    for (auto &param : m_params)
        if (param.first == key) {
            param.second = value;
            return;
        }
    m_params.append({key, value});
}

PostgrestQuery &PostgrestQuery::select(const QString &columns)
{
    setParam(u"select"_s, QueryEncoding::compactColumns(columns));
    return *this;
}

PostgrestQuery &PostgrestQuery::eq(const QString &column, const QString &value)
{
    // Appended rather than set through setParam(), so that several filters, even on the same
    // column, all reach the server. m_eq remembers just the latest.
    m_params.append({column, u"eq."_s + value});
    m_eq = {column, value};
    return *this;
}

PostgrestQuery &PostgrestQuery::eq(const QString &column, qint64 value)
{
    return eq(column, QString::number(value));
}

PostgrestQuery &PostgrestQuery::order(const QString &column, bool ascending)
{
    // A further order() breaks ties of the earlier ones, as in postgrest-js: order=a.desc,b.desc.
    const QString term = column + (ascending ? u".asc"_s : u".desc"_s);
    for (auto &param : m_params)
        if (param.first == u"order"_s) {
            param.second += u',' + term;
            return *this;
        }
    m_params.append({u"order"_s, term});
    return *this;
}

PostgrestQuery &PostgrestQuery::limit(int count)
{
    setParam(u"limit"_s, QString::number(count));
    return *this;
}

PostgrestQuery &PostgrestQuery::cancelWith(QObject *owner)
{
    m_owner = owner;
    return *this;
}

QUrl PostgrestQuery::url() const
{
    QString query;
    for (const auto &[key, value] : m_params) {
        // Only the first pair sees an empty string: select("*").eq("id", 5) gives
        // ?select=*&id=eq.5.
        query += query.isEmpty() ? u'?' : u'&';
        query += QueryEncoding::formComponent(key) + u'=' + QueryEncoding::formComponent(value);
    }
    return m_client->serviceUrl(u"/rest/v1/"_s + QueryEncoding::pathSegment(m_table) + query);
}

HttpRequest PostgrestQuery::readRequest() const
{
    HttpRequest request;
    request.url = url();
    // Held through a QPointer, which turns null when the owner is destroyed. Without cancelWith()
    // it is null from the start.
    request.owner = m_owner;
    request.setHeader("Accept-Profile", "public");
    return request;
}

HttpRequest PostgrestQuery::writeRequest(const QJsonValue &rows) const
{
    // PostgREST takes a bulk insert's columns from its first row and refuses rows that name
    // others; naming every row's keys, as postgrest-js does, lets rows leave columns out.
    PostgrestQuery query = *this;
    // Rows {a, b} and {a, c} give columns="a","b","c". A single object is not an array, so
    // toArray() is empty and no columns parameter is added. The parameter goes on the copy, which
    // leaves this query unchanged for further use.
    QStringList columns;
    for (const QJsonValue row : rows.toArray())
        for (const QString &key : row.toObject().keys())
            if (const QString quoted = u'"' + key + u'"'; !columns.contains(quoted))
                columns.append(quoted);
    if (!columns.isEmpty())
        query.setParam(u"columns"_s, columns.join(u','));

    HttpRequest request;
    request.method = "POST";
    request.url = query.url();
    // No owner is set on a write, and cancelWith() has no effect on it.
    request.isWrite = true;
    request.setHeader("Content-Profile", "public");
    request.setHeader("Content-Type", "application/json");
    request.body = Json::serialize(rows);
    return request;
}

const HttpResponse &PostgrestQuery::checked(const HttpResponse &response)
{
    if (response.status < 400)
        return response;
    const QJsonObject body = Json::parseErrorBody(response.body);
    // PostgREST's refusals carry a message. A body without one, such as an HTML page from a proxy,
    // parses to an empty object, so only the status can be reported.
    if (!body.value(u"message"_s).isString())
        throw NetworkError(u"The database service answered HTTP %1."_s.arg(response.status));
    throw DatabaseError(body.value(u"message"_s).toString(), response.status,
                        body.value(u"code"_s).toString(), body.value(u"details"_s).toString(),
                        body.value(u"hint"_s).toString());
}

QCoro::Task<QJsonArray> PostgrestQuery::execute() const
{
    const HttpRequest request = readRequest();
    // Nothing after the co_await reads this query, only locals, so the chain's temporary may be
    // gone by the time the answer comes.
    const HttpResponse response = co_await m_client->send(request);
    checked(response);
    const QJsonValue rows = Json::parse(response.body);
    if (!rows.isArray())
        throw BadResponse(u"The database answered with something other than a list of rows."_s);
    co_return rows.toArray();
}

QCoro::Task<QJsonObject> PostgrestQuery::single() const
{
    HttpRequest request = readRequest();
    // Replaces the list by a bare object, so the answer is checked with isObject() where execute()
    // checks isArray().
    request.setHeader("Accept", "application/vnd.pgrst.object+json");
    const HttpResponse response = co_await m_client->send(request);
    checked(response);
    const QJsonValue row = Json::parse(response.body);
    if (!row.isObject())
        throw BadResponse(u"The database answered with something other than one row."_s);
    co_return row.toObject();
}

QCoro::Task<> PostgrestQuery::insert(const QJsonValue &rows) const
{
    const HttpRequest request = writeRequest(rows);
    const HttpResponse response = co_await m_client->send(request);
    checked(response);
}

QCoro::Task<> PostgrestQuery::upsert(const QJsonValue &rows) const
{
    HttpRequest request = writeRequest(rows);
    // The only difference from insert(): rows whose key already exists are merged instead of
    // refused.
    request.setHeader("Prefer", "resolution=merge-duplicates");
    const HttpResponse response = co_await m_client->send(request);
    checked(response);
}

StreamQuery PostgrestQuery::stream(const QStringList &primaryKey) const
{
    StreamQuery query(m_client, m_table, primaryKey);
    // An empty column name means eq() was never called. Columns, order and limit are not handed
    // on; StreamQuery has its own order().
    if (!m_eq.first.isEmpty())
        query.eq(m_eq.first, m_eq.second);
    return query;
}

} // namespace Supabase
