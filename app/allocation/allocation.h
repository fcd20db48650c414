#pragma once
// One allocation of funds and items to a parish event, made from a row of `allocations`: what the
// allocation list's card shows.

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

struct Allocation {
    QString eventName;
    QDateTime date;
    double allocatedAmount = 0;
    QString allocatedByName;
    QStringList items;
    QList<qint64> quantities; // element i is the quantity of items[i]

    // Throws ParseError after writing "Error parsing Allocation from JSON: " and the reason.
    // "funds_allocated" must be written as a real number (1500.00); a JSON integer is refused.
    static Allocation fromJson(const QJsonObject &row);
    QJsonObject toJson() const;

    // Ended once its date-time lies before `now`: an event today at 00:00 has ended all day.
    bool isEnded(const QDateTime &now) const;
    // "March 5, 2025"
    QString shownDate() const;
    // Two decimals, no separators: 1500 gives "1500.00".
    QString shownAmount() const;
    // The card's amount: "₱1500.00".
    QString fundsText() const;

    // The list's order: events not yet ended in delivery order, then the ended ones latest
    // delivered first. Rows that cannot be read are left out, each with its console line.
    static QList<QJsonObject> listOrder(const QList<QJsonObject> &rows, const QDateTime &now);

    enum Role {
        EventNameRole = Qt::UserRole + 1,
        ShownDateRole,
        ShownAmountRole,
        AllocatedByNameRole,
        ItemsRole,
        QuantitiesRole,
        DateRole,
        EndedRole, // answered by the list, which knows the time
        FundsTextRole,
    };
    static QHash<int, QByteArray> roleNames();
    QVariant data(int role) const;
};
