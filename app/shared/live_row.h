#pragma once
// One row of a table, live: the first row of each delivery of its stream. For a table that holds a
// single row, such as the church's funds; and for a screen that reads a table another way (through
// a database function) and follows only the news that it changed.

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
    // A delivery that changed the rows, the first one and those after a lost connection included.
    void changed();

private:
    QPointer<Supabase::TableStream> m_stream;
};
