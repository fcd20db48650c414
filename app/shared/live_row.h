#pragma once
// One row of a table, live: the first row of each delivery of its stream. For a table that holds a
// single row, such as the church's funds.

#include "postgrest/stream_query.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

namespace Supabase {
class TableStream;
}

class LiveRow : public QObject
{
    Q_OBJECT
public:
    explicit LiveRow(QObject *parent = nullptr);

    // Opens the stream (ending an earlier one) and returns after its first delivery; throws what
    // prevented that, Cancelled when the watcher goes first.
    QCoro::Task<> watch(Supabase::StreamQuery query);

Q_SIGNALS:
    // A delivery with a row; an empty table delivers nothing.
    void rowDelivered(const QJsonObject &row);

private:
    QPointer<Supabase::TableStream> m_stream;
};
