/*
 * Keeps the checked ids and typed quantities apart, so a number can be typed before its item is
 * checked. The caller supplies the stock, and nothing here remembers it.
 */
#include "allocation_selection.h"

void AllocationSelection::setChecked(qint64 itemId, bool checked)
{
    if (checked) {
        // Checking twice must not list an item twice, or it would be allocated twice.
        if (!m_checked.contains(itemId))
            m_checked.append(itemId);
    } else if (m_checked.removeAll(itemId) > 0) {
        // Reached only if the item was checked; clearing an unchecked one keeps its number.
        m_quantities.remove(itemId);
    }
}

std::optional<qint64> AllocationSelection::quantity(qint64 itemId) const
{
    const auto it = m_quantities.constFind(itemId);
    return it == m_quantities.cend() ? std::nullopt : std::optional<qint64>(*it);
}

bool AllocationSelection::exceeds(qint64 itemId, qint64 available) const
{
    const std::optional<qint64> typed = quantity(itemId);
    return typed && *typed > available;
}

void AllocationSelection::keepOnly(const QSet<qint64> &itemIds)
{
    m_checked.removeIf([&](qint64 id) { return !itemIds.contains(id); });
    m_quantities.removeIf([&](const auto &entry) { return !itemIds.contains(entry.key()); });
}

void AllocationSelection::clear()
{
    m_checked.clear();
    m_quantities.clear();
}

bool AllocationSelection::canAllocate(const QHash<qint64, qint64> &available) const
{
    if (m_checked.isEmpty())
        return false;
    for (qint64 id : m_checked) {
        const std::optional<qint64> typed = quantity(id);
        const auto stock = available.constFind(id);
        // The whole stock may be given: 10 of 10 passes, 11 does not.
        if (!typed || *typed <= 0 || stock == available.cend() || *typed > *stock)
            return false;
    }
    return true;
}
