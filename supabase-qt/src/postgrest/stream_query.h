#pragma once
// What a live table stream watches: table, primary key, order and at most one equality filter.

#include <QString>
#include <QStringList>

class QObject;

namespace Supabase {

class Client;
class TableStream;

class StreamQuery
{
public:
    StreamQuery(Client *client, const QString &table, const QStringList &primaryKey);

    StreamQuery &order(const QString &column, bool ascending = false);
    StreamQuery &eq(const QString &column, const QString &value);

    // Starts the stream at once; `owner` owns it, and destroying it leaves the channel.
    TableStream *open(QObject *owner) const;

    Client *client() const { return m_client; }
    const QString &table() const { return m_table; }
    const QStringList &primaryKey() const { return m_primaryKey; }
    const QString &orderColumn() const { return m_orderColumn; }
    bool ascending() const { return m_ascending; }
    const QString &filterColumn() const { return m_filterColumn; }
    const QString &filterValue() const { return m_filterValue; }

private:
    Client *m_client;
    QString m_table;
    QStringList m_primaryKey;
    QString m_orderColumn;
    bool m_ascending = false;
    QString m_filterColumn, m_filterValue;
};

} // namespace Supabase
