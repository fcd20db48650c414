#pragma once
// A PostgREST request on one table, built as a chain: from(t).select(cols).eq(col, v).single().

#include "http/http_request.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>

namespace Supabase {

class Client;
class StreamQuery;

class PostgrestQuery
{
public:
    PostgrestQuery(Client *client, const QString &table);

    PostgrestQuery &select(const QString &columns = QStringLiteral("*"));
    PostgrestQuery &eq(const QString &column, const QString &value);
    PostgrestQuery &eq(const QString &column, qint64 value);
    // Descending unless asked otherwise, as the Dart client's order(); each further call adds a
    // tie-breaker.
    PostgrestQuery &order(const QString &column, bool ascending = false);
    PostgrestQuery &limit(int count);
    // The read is aborted (Cancelled) when `owner` is destroyed before the answer.
    PostgrestQuery &cancelWith(QObject *owner);

    // GET: all matching rows.
    QCoro::Task<QJsonArray> execute() const;
    // GET in single-object mode: no row or several rows throw DatabaseError (PGRST116).
    QCoro::Task<QJsonObject> single() const;
    // POST of an object or an array; nothing comes back. Never aborted once sent.
    QCoro::Task<> insert(const QJsonValue &rows) const;
    // POST with Prefer: resolution=merge-duplicates on the primary key.
    QCoro::Task<> upsert(const QJsonValue &rows) const;
    // A live list of this table (see TableStream); filters set here are kept.
    StreamQuery stream(const QStringList &primaryKey) const;

    QUrl url() const; // the request's address, query included
    const QString &table() const { return m_table; }

    // Throws DatabaseError with PostgREST's {code, details, hint, message} for a refusal.
    static const HttpResponse &checked(const HttpResponse &response);

private:
    HttpRequest readRequest() const;
    HttpRequest writeRequest(const QJsonValue &rows) const;
    void setParam(const QString &key, const QString &value);

    Client *m_client;
    QString m_table;
    QList<QPair<QString, QString>> m_params; // in the order the chain set them, as postgrest-js
    QPair<QString, QString> m_eq;            // the last eq(), kept for stream()
    QPointer<QObject> m_owner;
};

} // namespace Supabase
