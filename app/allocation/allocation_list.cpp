#include "allocation_list.h"

#include <algorithm>
#include <optional>

namespace {

// Long waits are cut into pieces, so that a clock moved by hand or a machine woken from sleep is
// noticed within this time.
constexpr qint64 kLongestWaitMs = 60 * 60 * 1000;

} // namespace

AllocationList::AllocationList(QObject *parent)
    : LiveList<Allocation>(parent), m_clock([] { return QDateTime::currentDateTime(); })
{
    m_nextEvent.setSingleShot(true);
    connect(&m_nextEvent, &QTimer::timeout, this, &AllocationList::eventPassed);
    setArrange([this](const QList<QJsonObject> &rows) { return arrangeNow(rows); });
}

QList<QJsonObject> AllocationList::arrangeNow(const QList<QJsonObject> &rows)
{
    const QDateTime now = m_clock();
    const QList<QJsonObject> arranged = Allocation::listOrder(rows, now);
    std::optional<QDateTime> next;
    for (const QJsonObject &row : arranged) {
        const Allocation allocation = Allocation::fromJson(row); // listOrder kept readable rows only
        if (!allocation.isEnded(now) && (!next || allocation.date < *next))
            next = allocation.date;
    }
    m_nextEvent.stop();
    if (next) // ended from the first moment after its date-time
        m_nextEvent.start(int(std::clamp<qint64>(now.msecsTo(*next) + 1, 0, kLongestWaitMs)));
    return arranged;
}

void AllocationList::eventPassed()
{
    rearrange(); // moves the event among the ended ones and starts the wait for the next
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), {Allocation::EndedRole});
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
