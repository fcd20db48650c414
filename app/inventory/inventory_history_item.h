#pragma once
// One entry of `inventory_history`: a quantity change of one item, as the history card shows it.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>

struct InventoryHistoryItem {
    QString itemName; // the item's name when it changed; the entry knows its item by name only
    qint64 quantityBefore = 0;
    qint64 quantityAfter = 0;
    QString ename; // may be empty
    QDateTime date;

    // Throws ParseError after writing "Error parsing InventoryHistoryItem from JSON: " and the
    // reason to the console. Missing, null or empty names read as "" and quantities as 0; a value
    // of another type, or a missing or unreadable date, fails the entry.
    static InventoryHistoryItem fromJson(const QJsonObject &row);
    QJsonObject toJson() const;

    // "May 1, 2024": the day of the change, as the card shows it.
    QString shownDate() const;

    enum Role {
        ItemNameRole = Qt::UserRole + 1,
        QuantityBeforeRole,
        QuantityAfterRole,
        EnameRole,
        DateRole,
        ShownDateRole,
    };
    static QHash<int, QByteArray> roleNames();
    QVariant data(int role) const;
};
