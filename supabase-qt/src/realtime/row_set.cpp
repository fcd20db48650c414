/*
 * Holds the rows twice: m_rows in display order, and m_byKey from the primary key to the same row
 * as stored. A change is turned into a key, the key into the row's present index, and the result
 * into a RowChange that tells a view what moved. Both containers must change together, because the
 * binary search for a row starts from the copy in m_byKey.
 */
#include "realtime/row_set.h"

#include "json/json.h"
#include <QJsonArray>
#include <algorithm>

namespace Supabase {
namespace {

// Arrays and objects share a rank, so compare() can meet one of each and orders them by their
// serialized text.
int rank(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::Double:
        return 0;
    case QJsonValue::String:
        return 1;
    case QJsonValue::Bool:
        return 2;
    case QJsonValue::Array:
    case QJsonValue::Object:
        return 3;
    default:
        return 4; // null, missing
    }
}

template <typename T> int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

RowSet::RowSet(const QStringList &primaryKey, const QString &orderColumn, bool ascending)
    : m_primaryKey(primaryKey), m_orderColumn(orderColumn), m_ascending(ascending)
{
}

int RowSet::compare(const QJsonValue &a, const QJsonValue &b)
{
    const int ra = rank(a), rb = rank(b);
    if (ra != rb)
        return threeWay(ra, rb);
    switch (a.type()) {
    case QJsonValue::Double: {
        // Whole numbers compare exactly (bigint keys beyond 2^53), others as doubles.
        const qint64 none = std::numeric_limits<qint64>::min();
        // toInteger() gives back `none` for a number such as 1.5, so 1.5 against 2 is compared as
        // doubles. 9007199254740993 against 9007199254740992 gives 1 here, while as doubles the
        // two would be equal.
        const qint64 ia = a.toInteger(none), ib = b.toInteger(none);
        if (ia != none && ib != none)
            return threeWay(ia, ib);
        return threeWay(a.toDouble(), b.toDouble());
    }
    case QJsonValue::String:
        return threeWay(a.toString().compare(b.toString()), 0);
    case QJsonValue::Bool:
        return threeWay(a.toBool(), b.toBool());
    case QJsonValue::Array:
    case QJsonValue::Object:
        return threeWay(Json::serialize(a), Json::serialize(b));
    default:
        return 0;
    }
}

// The key is the text of a JSON array, which keeps types and column boundaries apart: the number 1
// and the string "1" give different keys.
QString RowSet::keyOf(const QJsonObject &row) const
{
    QJsonArray key;
    for (const QString &column : m_primaryKey)
        key.append(row.value(column));
    return QString::fromUtf8(Json::serialize(key));
}

bool RowSet::before(const QJsonObject &a, const QJsonObject &b) const
{
    int c = compare(a.value(m_orderColumn), b.value(m_orderColumn));
    for (qsizetype i = 0; c == 0 && i < m_primaryKey.size(); ++i)
        c = compare(a.value(m_primaryKey.at(i)), b.value(m_primaryKey.at(i)));
    // Descending order flips the sign but stays strict, so two equal rows are not before each
    // other in either direction, as std::lower_bound and std::stable_sort require. Nulls rank last
    // ascending and so come first descending.
    return m_ascending ? c < 0 : c > 0;
}

// Looks the row up by its stored copy, not by the incoming one, whose order value may already be
// different and would lead the search to the wrong place. Without an order column there is nothing
// to search by, so the list is scanned.
int RowSet::indexOfKey(const QString &key) const
{
    const auto found = m_byKey.constFind(key);
    if (found == m_byKey.cend())
        return -1;
    if (m_orderColumn.isEmpty()) {
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            if (keyOf(m_rows.at(i)) == key)
                return int(i);
        return -1;
    }
    const auto it =
        std::lower_bound(m_rows.cbegin(), m_rows.cend(), *found,
                         [this](const QJsonObject &a, const QJsonObject &b) { return before(a, b); });
    return it != m_rows.cend() && keyOf(*it) == key ? int(it - m_rows.cbegin()) : -1;
}

int RowSet::insertionIndex(const QJsonObject &row) const
{
    if (m_orderColumn.isEmpty())
        return int(m_rows.size());
    const auto it =
        std::lower_bound(m_rows.cbegin(), m_rows.cend(), row,
                         [this](const QJsonObject &a, const QJsonObject &b) { return before(a, b); });
    return int(it - m_rows.cbegin());
}

RowChange RowSet::reset(QList<QJsonObject> rows)
{
    // Without an order column the rows stay in the order they were given, and insertionIndex()
    // adds new ones at the end.
    if (!m_orderColumn.isEmpty())
        std::stable_sort(rows.begin(), rows.end(),
                         [this](const QJsonObject &a, const QJsonObject &b) { return before(a, b); });
    m_rows = std::move(rows);
    m_byKey.clear();
    m_byKey.reserve(m_rows.size());
    for (const QJsonObject &row : std::as_const(m_rows))
        m_byKey.insert(keyOf(row), row);
    return {RowChange::Reset, -1, -1};
}

RowChange RowSet::upsert(const QJsonObject &record, const QJsonObject &oldRecord)
{
    const QString key = keyOf(record);
    QString oldKey = key;
    if (!oldRecord.isEmpty()) {
        bool hasKey = true;
        // The old record counts only if it has every key column; otherwise the new record's key is
        // used. With old id 1 and new id 2, the row stored under 1 is the one replaced.
        for (const QString &column : m_primaryKey)
            hasKey = hasKey && oldRecord.contains(column);
        if (hasKey)
            oldKey = keyOf(oldRecord);
    }
    int from = indexOfKey(oldKey);
    // The list may not hold the old key because the fetched rows already had the new one. Looking
    // again by the new key avoids adding the row twice.
    if (from < 0 && oldKey != key) {
        oldKey = key;
        from = indexOfKey(key);
    }

    if (from < 0) {
        const int to = insertionIndex(record);
        m_rows.insert(to, record);
        m_byKey.insert(key, record);
        return {RowChange::Inserted, -1, to};
    }
    // The same row again (a change the fetch already held, delivered after the subscription):
    // nothing for the list to redraw.
    if (oldKey == key && m_rows.at(from) == record)
        return {};
    if (m_orderColumn.isEmpty()) {
        m_rows[from] = record;
        m_byKey.remove(oldKey);
        m_byKey.insert(key, record);
        return {RowChange::Updated, from, from};
    }
    // The old row goes out before the new place is searched, so `to` is an index after the move.
    // In A, B, C, when A now sorts last, the search runs over B, C and gives from 0, to 2.
    m_rows.removeAt(from);
    m_byKey.remove(oldKey);
    const int to = insertionIndex(record);
    m_rows.insert(to, record);
    m_byKey.insert(key, record);
    return to == from ? RowChange{RowChange::Updated, from, to} : RowChange{RowChange::Moved, from, to};
}

// Reads only the key columns of `oldRecord`; the order value needed to find the row comes from the
// stored copy.
RowChange RowSet::remove(const QJsonObject &oldRecord)
{
    const QString key = keyOf(oldRecord);
    const int from = indexOfKey(key);
    if (from < 0)
        return {};
    m_rows.removeAt(from);
    m_byKey.remove(key);
    return {RowChange::Removed, from, -1};
}

} // namespace Supabase
