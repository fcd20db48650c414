#pragma once
// The live list of `allocations` as the allocation screen shows it: events to come first, then the
// ended ones, latest first; rows it cannot read are left out. Each delivery is re-arranged against
// the clock and applied as row moves and inserts, never a reset.

#include "allocation.h"
#include "live_list_model.h"

#include <QDateTime>
#include <QPointer>
#include <functional>

class AllocationList : public LiveList<Allocation>
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit AllocationList(QObject *parent = nullptr);

    // Opens the stream (ending an earlier one) and returns after its first delivery; throws what
    // prevented it, as LiveListModel::subscribe does.
    QCoro::Task<> open(Supabase::StreamQuery query);
    // The time the order and the "ended" mark are taken against; the wall clock by default.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // Arranges and shows one delivery of the stream's rows.
    void arrange(const QList<QJsonObject> &rows);

    QVariant data(const QModelIndex &index, int role) const override;

private:
    Clock m_clock;
    QPointer<Supabase::TableStream> m_stream;
};
