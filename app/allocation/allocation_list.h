#pragma once
// The live list of `allocations` as the allocation screen shows it: events to come first, then the
// ended ones, latest first; rows it cannot read are left out. Each delivery is arranged against the
// clock and applied as row moves and inserts, never a reset; when the next event's moment passes,
// the list is arranged again and its "ended" marks redrawn, without waiting for a delivery.

#include "allocation.h"
#include "live_list_model.h"

#include <QDateTime>
#include <QTimer>
#include <functional>

class AllocationList : public LiveList<Allocation>
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    explicit AllocationList(QObject *parent = nullptr);

    // The time the order and the "ended" mark are taken against; the wall clock by default.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QJsonObject> arrangeNow(const QList<QJsonObject> &rows);
    void eventPassed();

    Clock m_clock;
    QTimer m_nextEvent; // fires when the earliest event still to come ends
};
