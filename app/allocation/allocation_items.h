#pragma once
// The inventory as the allocation form lists it: each live item with its check box and quantity
// field, and whether "Allocate" may be pressed.

#include "allocation_selection.h"
#include "item.h"
#include "live_list_model.h"

#include <QIdentityProxyModel>
#include <QtQml/qqmlregistration.h>

class AllocationItems : public QIdentityProxyModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the allocation form makes its own")
    Q_PROPERTY(bool canAllocate READ canAllocate NOTIFY canAllocateChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        CheckedRole = Item::ItemIdRole + 100,
        QuantityTextRole,  // what was typed, kept when the item is cleared
        QuantityErrorRole, // "Quantity is too large", "Quantity exceeds available", or empty
    };

    AllocationItems(LiveList<Item> *items, QObject *parent);

    QHash<int, QByteArray> roleNames() const override;
    QVariant data(const QModelIndex &index, int role) const override;

    Q_INVOKABLE void setChecked(qint64 itemId, bool checked);
    Q_INVOKABLE void setQuantityText(qint64 itemId, const QString &text);
    // Checks the item with this name (for tests and pictures); false when there is none.
    bool setCheckedByName(const QString &name, bool checked);
    bool setQuantityTextByName(const QString &name, const QString &text);

    const AllocationSelection &selection() const { return m_selection; }
    // The checked items in checking order, as they stand in the last delivery.
    QList<Item> checkedItems() const;
    bool canAllocate() const { return m_canAllocate; }
    int count() const { return rowCount(); }
    void clear();

Q_SIGNALS:
    void canAllocateChanged();
    void countChanged();

private:
    void inventoryChanged();
    void selectionChanged(qint64 itemId);
    int rowOf(qint64 itemId) const;
    std::optional<qint64> idOfName(const QString &name) const;

    LiveList<Item> *m_items;
    AllocationSelection m_selection;
    QHash<qint64, QString> m_typed;
    bool m_canAllocate = false;
};
