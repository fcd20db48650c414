/*
 * Lays a check box, a typed quantity and its error over each row of the live inventory, as a proxy
 * with three extra roles. Two stores are keyed by item id, so rows can move without mixing up
 * entries: m_typed holds the text as entered, m_selection the checks and parsed numbers. Edits and
 * inventory changes alike end in inventoryChanged(), which drops entries for vanished items and
 * then decides canAllocate again.
 */
#include "allocation_items.h"

#include "money.h"

#include <QSet>

using namespace Qt::StringLiterals;

AllocationItems::AllocationItems(LiveList<Item> *items, QObject *parent)
    : QIdentityProxyModel(parent), m_items(items)
{
    setSourceModel(items);
    // Every delivery: items deleted elsewhere leave the selection, stock changes re-decide the rule.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(items, signal, this, &AllocationItems::inventoryChanged);
    // rowsMoved has other parameters than the two signals above, so it cannot share their list.
    connect(items, &QAbstractItemModel::rowsMoved, this, &AllocationItems::inventoryChanged);
    connect(items, &QAbstractItemModel::dataChanged, this, &AllocationItems::inventoryChanged);
    connect(items, &QAbstractItemModel::modelReset, this, &AllocationItems::inventoryChanged);
    connect(items, &LiveListModel::countChanged, this, &AllocationItems::countChanged);
}

QHash<int, QByteArray> AllocationItems::roleNames() const
{
    // The item's own roles come first; the added role numbers must stay clear of them, or an
    // insert would replace an item's name.
    QHash<int, QByteArray> names = Item::roleNames();
    names.insert(CheckedRole, "checked");
    names.insert(QuantityTextRole, "quantityText");
    names.insert(QuantityErrorRole, "quantityError");
    return names;
}

QVariant AllocationItems::data(const QModelIndex &index, int role) const
{
    // Guards the direct access to the records below, which is not bounds-checked in release
    // builds.
    if (!index.isValid() || index.row() >= m_items->records().size())
        return {};
    const Item &item = m_items->records().at(index.row());
    switch (role) {
    case CheckedRole:
        return m_selection.isChecked(item.itemId);
    case QuantityTextRole:
        // The raw text, not the parsed number, so that parsing never rewrites what the person is
        // typing.
        return m_typed.value(item.itemId);
    case QuantityErrorRole:
        // A number the column cannot hold is parsed as 0 or exceeds every stock: never allocated.
        if (isAboveLimit(m_typed.value(item.itemId), Limit::quantity))
            return u"Quantity is too large"_s;
        // The check box plays no part here: typing 12 against a stock of 10 shows the error on an
        // unchecked item too.
        return m_selection.exceeds(item.itemId, item.quantityAvailable) ? u"Quantity exceeds available"_s
                                                                        : QString();
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

void AllocationItems::setChecked(qint64 itemId, bool checked)
{
    m_selection.setChecked(itemId, checked);
    selectionChanged(itemId);
}

void AllocationItems::setQuantityText(qint64 itemId, const QString &text)
{
    // Text and number are stored together. "12" gives 12, while "abc" gives 0, which canAllocate
    // refuses for a checked item.
    m_typed.insert(itemId, text);
    m_selection.setQuantity(itemId, parseWholeNumber(text).value_or(0));
    selectionChanged(itemId);
}

bool AllocationItems::setCheckedByName(const QString &name, bool checked)
{
    const std::optional<qint64> id = idOfName(name);
    if (id)
        setChecked(*id, checked);
    return id.has_value();
}

bool AllocationItems::setQuantityTextByName(const QString &name, const QString &text)
{
    const std::optional<qint64> id = idOfName(name);
    if (id)
        setQuantityText(*id, text);
    return id.has_value();
}

QList<Item> AllocationItems::checkedItems() const
{
    QList<Item> checked;
    for (qint64 id : m_selection.checked()) {
        // A checked id without a row gives -1 and is skipped, so the result holds current records
        // only.
        const int row = rowOf(id);
        if (row >= 0)
            checked.append(m_items->records().at(row));
    }
    return checked;
}

void AllocationItems::clear()
{
    m_selection.clear();
    m_typed.clear();
    // With no rows the last index would be row -1, which is not valid to announce.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0),
                           {CheckedRole, QuantityTextRole, QuantityErrorRole});
    // Nothing is checked any more, so this turns canAllocate off and announces it if it was on.
    inventoryChanged();
}

void AllocationItems::inventoryChanged()
{
    QSet<qint64> ids;
    QHash<qint64, qint64> available;
    for (const Item &item : m_items->records()) {
        ids.insert(item.itemId);
        available.insert(item.itemId, item.quantityAvailable);
    }
    // Pruned before the rule is decided: a checked item that was deleted has no stock in
    // `available` and would block "Allocate". With 3 and 7 checked and 7 deleted, only 3 is
    // judged.
    m_selection.keepOnly(ids);
    m_typed.removeIf([&](const auto &entry) { return !ids.contains(entry.key()); });
    const bool can = m_selection.canAllocate(available);
    if (can != m_canAllocate) {
        m_canAllocate = can;
        Q_EMIT canAllocateChanged();
    }
}

void AllocationItems::selectionChanged(qint64 itemId)
{
    // The check and the typed text can both change the error, so the row's three roles are
    // announced together. An id with no row has nothing to redraw, and inventoryChanged() then
    // drops what was just stored for it.
    const int row = rowOf(itemId);
    if (row >= 0)
        Q_EMIT dataChanged(index(row, 0), index(row, 0), {CheckedRole, QuantityTextRole, QuantityErrorRole});
    inventoryChanged();
}

int AllocationItems::rowOf(qint64 itemId) const
{
    // The proxy keeps the source's order, so a position in the records is also the proxy's row.
    const QList<Item> &records = m_items->records();
    for (qsizetype i = 0; i < records.size(); ++i)
        if (records.at(i).itemId == itemId)
            return int(i);
    return -1;
}

std::optional<qint64> AllocationItems::idOfName(const QString &name) const
{
    // If several items share a name, the first in list order is taken.
    for (const Item &item : m_items->records())
        if (item.itemName == name)
            return item.itemId;
    return std::nullopt;
}
