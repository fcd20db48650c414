#pragma once
// A live table list as a list model: every delivery of the table's stream becomes row inserts,
// moves, updates and removals, never a reset, so a view keeps its scroll position and builds only
// the rows it shows. LiveList<Record> below gives it its record type.

#include "postgrest/stream_query.h"
#include "realtime/row_change.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <functional>
#include <optional>

namespace Supabase {
class TableStream;
}

class LiveListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a screen makes the live list of its own records")
    // False until a list has been delivered and converted: the view shows its spinner.
    Q_PROPERTY(bool delivered READ delivered NOTIFY deliveredChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY deliveredChanged)
    // What the stream last reported after it was set up; empty again with the next delivery.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    ~LiveListModel() override;

    // Opens the stream (ending an earlier one) and returns after its first delivery; throws what
    // prevented that, e.g. a DatabaseError for a refused fetch, Cancelled when the model goes first.
    QCoro::Task<> subscribe(Supabase::StreamQuery query);
    // Ends the subscription; the rows shown stay.
    void close();

    bool delivered() const { return m_delivered; }
    bool loading() const { return !m_delivered; }
    QString errorText() const { return m_errorText; }
    int count() const { return int(m_rows.size()); }
    int rowCount(const QModelIndex &parent = {}) const override;

    // The columns that identify a row; subscribe() takes them from the stream.
    void setPrimaryKey(const QStringList &primaryKey) { m_primaryKey = primaryKey; }
    // For a list whose order depends on more than the stream's order (the clock, say): each
    // delivery is arranged before it is shown and joined to the rows shown row by row.
    using Arrange = std::function<QList<QJsonObject>(const QList<QJsonObject> &)>;
    void setArrange(Arrange arrange) { m_arrange = std::move(arrange); }
    // Arranges the last delivery again, for when what the arrangement depends on has changed.
    void rearrange();
    // One delivery of the stream: its whole list and what the last change did to it.
    void deliver(const QList<QJsonObject> &rows, const Supabase::RowChange &change);
    void reportError(const QString &message);

Q_SIGNALS:
    void deliveredChanged();
    void errorTextChanged();
    void countChanged();

protected:
    explicit LiveListModel(QObject *parent = nullptr);

    // The record type's part. convert() makes records of all `rows` or of none (a row that cannot
    // become a record has written its console line); the others place converted records.
    virtual bool convert(const QList<QJsonObject> &rows) = 0;
    virtual void insertConverted(int row, int converted) = 0;
    virtual void replaceWithConverted(int row, int converted) = 0;
    virtual void moveRecord(int from, int to) = 0;
    virtual void removeRecords(int first, int last) = 0;
    virtual void releaseConverted() = 0;

private:
    // The change alone: true when applied, false when its row cannot become a record, nothing
    // when the change does not fit the rows shown (a reset, a missed delivery).
    std::optional<bool> applyChange(const QList<QJsonObject> &rows, const Supabase::RowChange &change);
    bool sync(const QList<QJsonObject> &rows);
    void replace(int row, const QJsonObject &json, int converted);
    void move(int from, int to);
    QString keyOf(const QJsonObject &row) const;
    void setErrorText(const QString &text);

    Supabase::TableStream *m_stream = nullptr;
    QStringList m_primaryKey;
    Arrange m_arrange;
    QList<QJsonObject> m_delivery; // the last delivery as it came, kept only to arrange again
    QList<QJsonObject> m_rows;     // the rows shown, one per record
    QStringList m_keys;            // their primary keys
    bool m_inStep = false;         // the rows shown are the stream's last list
    bool m_delivered = false;
    QString m_errorText;
};

// The live list of one record type. `Record` has `static Record fromJson(const QJsonObject &)`
// (throwing when the row cannot become one), `static QHash<int, QByteArray> roleNames()` and
// `QVariant data(int role) const`.
template <typename Record> class LiveList : public LiveListModel
{
public:
    explicit LiveList(QObject *parent = nullptr) : LiveListModel(parent) {}

    const QList<Record> &records() const { return m_records; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_records.size())
            return {};
        return m_records.at(index.row()).data(role);
    }
    QHash<int, QByteArray> roleNames() const override { return Record::roleNames(); }

protected:
    bool convert(const QList<QJsonObject> &rows) override
    {
        m_converted.clear();
        m_converted.reserve(rows.size());
        try {
            for (const QJsonObject &row : rows)
                m_converted.append(Record::fromJson(row));
        } catch (const std::exception &) {
            m_converted.clear();
            return false;
        }
        return true;
    }
    void insertConverted(int row, int converted) override
    {
        m_records.insert(row, m_converted.at(converted));
    }
    void replaceWithConverted(int row, int converted) override { m_records[row] = m_converted.at(converted); }
    void moveRecord(int from, int to) override { m_records.move(from, to); }
    void removeRecords(int first, int last) override { m_records.remove(first, last - first + 1); }
    void releaseConverted() override { m_converted.clear(); }

private:
    QList<Record> m_records;
    QList<Record> m_converted;
};
