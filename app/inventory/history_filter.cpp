/*
 * Narrows the history to the entries whose item name equals the selected one; setSelection stores
 * the choice and makes the proxy ask filterAcceptsRow again.
 */
#include "history_filter.h"

#include "inventory_history_item.h"

void HistoryFilter::setSelection(bool filterOn, const QString &itemName)
{
    m_filterOn = filterOn;
    m_itemName = itemName;
    invalidateFilter();
}

bool HistoryFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // Only a null name lets every row through; an empty one still filters, for entries without a
    // name.
    if (!m_filterOn || m_itemName.isNull())
        return true;
    const QModelIndex entry = sourceModel()->index(sourceRow, 0, sourceParent);
    return entry.data(InventoryHistoryItem::ItemNameRole).toString() == m_itemName;
}
