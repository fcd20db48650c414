#pragma once
// One inventory item, made from a row of `inventory`: what the inventory list and the allocation
// form show of it.

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QVariant>

struct Item {
    QString itemName;
    qint64 quantityAvailable = 0;
    QString itemImage;
    QString ename; // who changed the row last
    QDateTime editedAt;
    qint64 itemId = 0;

    // Every value is required; a missing, null, empty or mistyped one, or a date-time that does
    // not parse, throws ParseError after writing "Error parsing Item from JSON: " and the reason.
    static Item fromJson(const QJsonObject &row);
    QJsonObject toJson() const;

    enum class Stock { Out, Low, Normal };
    static Stock stockOf(qint64 quantity);
    Stock stock() const { return stockOf(quantityAvailable); }

    // How an inventory card shows its stock state: the colours tell the state at a glance.
    struct Look {
        QString alertText; // empty: no alert line
        int alertSize = 0;
        QColor alertColor, alertIconColor;
        QColor top, bottom; // the card's vertical gradient
        QColor text, date, quantity;
        QVariantMap toMap() const;
    };
    static Look lookOf(qint64 quantity);

    // "May 1, 2024": the day of the last change, as the inventory card shows it.
    QString shownDate() const;

    enum Role {
        ItemNameRole = Qt::UserRole + 1,
        QuantityAvailableRole,
        ItemImageRole,
        EnameRole,
        EditedAtRole,
        ItemIdRole,
        ShownDateRole,
        ItemRole, // the whole record as a map, for handing the item to another screen
        LookRole, // Look as a map
    };
    static QHash<int, QByteArray> roleNames();
    QVariant data(int role) const;
};
