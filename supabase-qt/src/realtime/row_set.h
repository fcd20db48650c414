#pragma once
// The rows of a live list, kept in order and merged change by change by primary key.
//
// With an order column, rows are sorted by it (descending unless asked), ties broken by the
// primary key the same way, so every row has one exact place: finding and placing a row is a
// binary search, and a change costs one move of the list's pointers, never a re-sort or a copy.

#include "realtime/row_change.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QStringList>

namespace Supabase {

class RowSet
{
public:
    RowSet(const QStringList &primaryKey, const QString &orderColumn, bool ascending);

    RowChange reset(QList<QJsonObject> rows);
    // INSERT and UPDATE: replaces the row with the same key (the old record's key when the key
    // itself changed), or adds it.
    RowChange upsert(const QJsonObject &record, const QJsonObject &oldRecord = {});
    RowChange remove(const QJsonObject &oldRecord);

    const QList<QJsonObject> &rows() const { return m_rows; }
    QString keyOf(const QJsonObject &row) const;

    // Order of two JSON values as PostgreSQL sorts them ascending: numbers, then text, then
    // booleans, other values, and null last.
    static int compare(const QJsonValue &a, const QJsonValue &b);

private:
    bool before(const QJsonObject &a, const QJsonObject &b) const;
    int indexOfKey(const QString &key) const;
    int insertionIndex(const QJsonObject &row) const;

    QStringList m_primaryKey;
    QString m_orderColumn;
    bool m_ascending;
    QList<QJsonObject> m_rows;
    QHash<QString, QJsonObject> m_byKey;
};

} // namespace Supabase
