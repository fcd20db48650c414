/*
 * Passes a table stream's deliveries on as signals: the first row when there is one, and
 * separately the news of a change.
 */
#include "live_row.h"

#include "realtime/table_stream.h"

LiveRow::LiveRow(QObject *parent) : QObject(parent) {}

QCoro::Task<> LiveRow::watch(Supabase::StreamQuery query)
{
    delete m_stream.data(); // leaves the channel
    m_stream = query.open(this);
    connect(m_stream, &Supabase::TableStream::rowsChanged, this,
            [this](const QList<QJsonObject> &rows, const Supabase::RowChange &change) {
                if (!rows.isEmpty())
                    Q_EMIT rowDelivered(rows.constFirst());
                // Tested apart from the row, so a change that leaves the table empty still emits
                // changed().
                if (change.kind != Supabase::RowChange::None)
                    Q_EMIT changed();
            });
    // A named task: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> ready = m_stream->ready();
    co_await std::move(ready);
}
