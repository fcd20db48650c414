#include "allocation_list.h"

#include "realtime/table_stream.h"

AllocationList::AllocationList(QObject *parent)
    : LiveList<Allocation>(parent), m_clock([] { return QDateTime::currentDateTime(); })
{
}

QCoro::Task<> AllocationList::open(Supabase::StreamQuery query)
{
    delete m_stream.data();
    setPrimaryKey(query.primaryKey());
    m_stream = query.open(this);
    connect(m_stream, &Supabase::TableStream::rowsChanged, this,
            [this](const QList<QJsonObject> &rows, const Supabase::RowChange &) { arrange(rows); });
    connect(m_stream, &Supabase::TableStream::error, this, &LiveListModel::reportError);
    // A named task: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> ready = m_stream->ready();
    co_await std::move(ready);
}

void AllocationList::arrange(const QList<QJsonObject> &rows)
{
    // The order depends on the time as well as on the change, so the whole arranged list is
    // matched to the one shown, row by row.
    deliver(Allocation::listOrder(rows, m_clock()), {Supabase::RowChange::Reset, -1, -1});
}

QVariant AllocationList::data(const QModelIndex &index, int role) const
{
    if (role == Allocation::EndedRole) {
        if (!index.isValid() || index.row() >= records().size())
            return {};
        return records().at(index.row()).isEnded(m_clock());
    }
    return LiveList<Allocation>::data(index, role);
}
