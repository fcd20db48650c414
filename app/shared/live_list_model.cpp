#include "live_list_model.h"

#include "realtime/table_stream.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

using namespace Qt::StringLiterals;
using Supabase::RowChange;

LiveListModel::LiveListModel(QObject *parent) : QAbstractListModel(parent) {}

LiveListModel::~LiveListModel() = default;

QCoro::Task<> LiveListModel::subscribe(Supabase::StreamQuery query)
{
    close();
    m_primaryKey = query.primaryKey();
    m_stream = query.open(this);
    connect(m_stream, &Supabase::TableStream::rowsChanged, this, &LiveListModel::deliver);
    connect(m_stream, &Supabase::TableStream::error, this, &LiveListModel::reportError);
    // A named task: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> ready = m_stream->ready();
    co_await std::move(ready);
}

void LiveListModel::close()
{
    delete m_stream; // leaves the channel
    m_stream = nullptr;
}

int LiveListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

void LiveListModel::rearrange()
{
    if (m_arrange && m_delivered)
        deliver(m_delivery, {RowChange::Reset, -1, -1});
}

void LiveListModel::deliver(const QList<QJsonObject> &delivered, const RowChange &deliveredChange)
{
    // An arranged list's change says nothing of where its rows now stand: the whole arranged list
    // is matched to the one shown.
    QList<QJsonObject> rows = delivered;
    RowChange change = deliveredChange;
    if (m_arrange) {
        m_delivery = delivered;
        rows = m_arrange(delivered);
        change = {RowChange::Reset, -1, -1};
    }
    setErrorText({});
    const int countBefore = count();
    // A list that could not be converted leaves the previous one shown; from then on each delivery
    // is converted whole until one succeeds, and joined to what is shown row by row.
    std::optional<bool> applied;
    if (m_inStep)
        applied = applyChange(rows, change);
    if (!applied)
        applied = sync(rows);
    releaseConverted();
    m_inStep = *applied;
    if (count() != countBefore)
        Q_EMIT countChanged();
    if (m_inStep && !m_delivered) {
        m_delivered = true;
        Q_EMIT deliveredChanged();
    }
}

void LiveListModel::reportError(const QString &message)
{
    // Before the first delivery the screen reports the failure of its set-up itself.
    if (m_delivered)
        setErrorText(message.isEmpty() ? u"the live list was interrupted"_s : message);
}

std::optional<bool> LiveListModel::applyChange(const QList<QJsonObject> &rows, const RowChange &change)
{
    switch (change.kind) {
    case RowChange::None:
        if (rows.size() != m_rows.size())
            return std::nullopt;
        return true;
    case RowChange::Reset:
        return std::nullopt;
    case RowChange::Removed:
        if (change.from < 0 || change.from >= m_rows.size() || rows.size() != m_rows.size() - 1)
            return std::nullopt;
        beginRemoveRows({}, change.from, change.from);
        removeRecords(change.from, change.from);
        m_rows.removeAt(change.from);
        m_keys.removeAt(change.from);
        endRemoveRows();
        return true;
    case RowChange::Inserted: {
        if (change.to < 0 || change.to >= rows.size() || rows.size() != m_rows.size() + 1)
            return std::nullopt;
        const QJsonObject &row = rows.at(change.to);
        if (!convert({row}))
            return false;
        beginInsertRows({}, change.to, change.to);
        insertConverted(change.to, 0);
        m_rows.insert(change.to, row);
        m_keys.insert(change.to, keyOf(row));
        endInsertRows();
        return true;
    }
    case RowChange::Updated:
    case RowChange::Moved: {
        const int from = change.kind == RowChange::Updated ? change.to : change.from;
        if (from < 0 || from >= m_rows.size() || change.to < 0 || change.to >= rows.size() ||
            rows.size() != m_rows.size())
            return std::nullopt;
        const QJsonObject &row = rows.at(change.to);
        if (!convert({row}))
            return false;
        move(from, change.to);
        replace(change.to, row, 0);
        return true;
    }
    }
    return std::nullopt;
}

bool LiveListModel::sync(const QList<QJsonObject> &rows)
{
    if (!convert(rows))
        return false;
    QStringList keys;
    keys.reserve(rows.size());
    for (const QJsonObject &row : rows)
        keys.append(keyOf(row));
    const QSet<QString> wanted(keys.cbegin(), keys.cend());

    // Rows that are gone, in runs from the end so that the indexes ahead stay put.
    for (int last = int(m_keys.size()) - 1; last >= 0; --last) {
        if (wanted.contains(m_keys.at(last)))
            continue;
        int first = last;
        while (first > 0 && !wanted.contains(m_keys.at(first - 1)))
            --first;
        beginRemoveRows({}, first, last);
        removeRecords(first, last);
        m_rows.remove(first, last - first + 1);
        m_keys.remove(first, last - first + 1);
        endRemoveRows();
        last = first;
    }

    // Then, place by place: keep, move up from further down, or insert a run of new rows.
    QSet<QString> shown(m_keys.cbegin(), m_keys.cend());
    for (int i = 0; i < keys.size(); ++i) {
        if (i < m_keys.size() && m_keys.at(i) == keys.at(i)) {
            replace(i, rows.at(i), i);
            continue;
        }
        const int further = shown.contains(keys.at(i)) ? int(m_keys.indexOf(keys.at(i), i + 1)) : -1;
        if (further > i) {
            move(further, i);
            replace(i, rows.at(i), i);
            continue;
        }
        int last = i;
        while (further < 0 && last + 1 < keys.size() && !shown.contains(keys.at(last + 1)))
            ++last;
        beginInsertRows({}, i, last);
        for (int j = i; j <= last; ++j) {
            insertConverted(j, j);
            m_rows.insert(j, rows.at(j));
            m_keys.insert(j, keys.at(j));
        }
        endInsertRows();
        i = last;
    }
    return true;
}

void LiveListModel::replace(int row, const QJsonObject &json, int converted)
{
    if (m_rows.at(row) == json)
        return;
    replaceWithConverted(row, converted);
    m_rows[row] = json;
    m_keys[row] = keyOf(json);
    const QModelIndex at = index(row);
    Q_EMIT dataChanged(at, at);
}

void LiveListModel::move(int from, int to)
{
    if (from == to)
        return;
    // The model's destination counts rows before the move; the list's counts them after it.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    moveRecord(from, to);
    m_rows.move(from, to);
    m_keys.move(from, to);
    endMoveRows();
}

QString LiveListModel::keyOf(const QJsonObject &row) const
{
    if (m_primaryKey.size() == 1)
        return row.value(m_primaryKey.constFirst()).toVariant().toString();
    QJsonArray values;
    for (const QString &column : m_primaryKey)
        values.append(row.value(column));
    return QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
}

void LiveListModel::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}
