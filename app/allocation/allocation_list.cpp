#include "allocation_list.h"

AllocationList::AllocationList(QObject *parent)
    : LiveList<Allocation>(parent), m_clock([] { return QDateTime::currentDateTime(); })
{
    setArrange([this](const QList<QJsonObject> &rows) { return Allocation::listOrder(rows, m_clock()); });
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
