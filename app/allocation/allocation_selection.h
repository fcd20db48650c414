#pragma once
// What the allocation form has chosen from the inventory: the checked items in checking order and
// the quantity typed for each, both kept by item id so that a fresh delivery of the inventory keeps
// them. The rule that enables "Allocate" lives here.

#include <QHash>
#include <QList>
#include <QSet>
#include <optional>

class AllocationSelection
{
public:
    bool isChecked(qint64 itemId) const { return m_checked.contains(itemId); }
    // Checking appends the item; clearing removes it and forgets its quantity.
    void setChecked(qint64 itemId, bool checked);
    // The number typed for an item, checked or not (0 when the text is no whole number).
    void setQuantity(qint64 itemId, qint64 quantity) { m_quantities.insert(itemId, quantity); }
    std::optional<qint64> quantity(qint64 itemId) const;
    // The field's "Quantity exceeds available".
    bool exceeds(qint64 itemId, qint64 available) const;
    // Items no longer in the inventory drop out, with their quantities.
    void keepOnly(const QSet<qint64> &itemIds);
    void clear();

    const QList<qint64> &checked() const { return m_checked; }
    // At least one item checked, and each checked item has a quantity above 0 and within
    // `available` (by item id).
    bool canAllocate(const QHash<qint64, qint64> &available) const;

private:
    QList<qint64> m_checked;
    QHash<qint64, qint64> m_quantities;
};
