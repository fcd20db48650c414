/*
 * Turns a JSON row into a history entry and back, and serves the entry's fields by role. fromJson
 * reads column by column, and the first value it cannot read fails the whole entry, so no
 * half-read one gets out. roleNames and data belong together: a role is usable from QML only with
 * a name in the one and a case in the other.
 */
#include "inventory_history_item.h"

#include "logging.h"
#include "parish_data.h"
#include "record_json.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

// QJsonObject gives an undefined value for a missing key. An empty text counts as absent for the
// quantities too, so "" reads as 0 there.
bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull() || (value.isString() && value.toString().isEmpty());
}

QString optionalText(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (isAbsent(value))
        return u""_s;
    if (!value.isString())
        throw ParseError(u"\"%1\" is not text"_s.arg(column));
    return value.toString();
}

// A failed conversion shows itself by returning whichever default it was given: 2.5 gives 0 and
// then 1, which differ, so it throws. 7 gives 7 twice, and a real 0 gives 0 twice, so both pass.
qint64 optionalWholeNumber(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (isAbsent(value))
        return 0;
    // toInteger falls back to its default for fractions and out-of-range numbers.
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        throw ParseError(u"\"%1\" is not a whole number"_s.arg(column));
    return value.toInteger();
}

} // namespace

InventoryHistoryItem InventoryHistoryItem::fromJson(const QJsonObject &row)
{
    try {
        InventoryHistoryItem entry;
        entry.itemName = optionalText(row, Column::itemName);
        entry.quantityBefore = optionalWholeNumber(row, Column::quantityBefore);
        entry.quantityAfter = optionalWholeNumber(row, Column::quantityAfter);
        entry.ename = optionalText(row, Column::ename);
        entry.date = RecordJson::dateTime(row, Column::date);
        return entry;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote()
            << u"Error parsing InventoryHistoryItem from JSON: "_s + QString::fromUtf8(e.what());
        // Passed on after logging, so the caller still learns that this row gave no entry.
        throw;
    }
}

// Uses the same columns as fromJson; the date goes out as text because JSON has no date type.
QJsonObject InventoryHistoryItem::toJson() const
{
    return {
        {Column::itemName, itemName},
        {Column::quantityBefore, quantityBefore},
        {Column::quantityAfter, quantityAfter},
        {Column::ename, ename},
        {Column::date, RecordJson::isoText(date)},
    };
}

QString InventoryHistoryItem::shownDate() const
{
    return RecordJson::longDate(RecordJson::shownDay(date));
}

QHash<int, QByteArray> InventoryHistoryItem::roleNames()
{
    return {{ItemNameRole, "itemName"},
            {QuantityBeforeRole, "quantityBefore"},
            {QuantityAfterRole, "quantityAfter"},
            {EnameRole, "ename"},
            {DateRole, "date"},
            {ShownDateRole, "shownDate"}};
}

QVariant InventoryHistoryItem::data(int role) const
{
    switch (role) {
    case ItemNameRole:
        return itemName;
    case QuantityBeforeRole:
        return quantityBefore;
    case QuantityAfterRole:
        return quantityAfter;
    case EnameRole:
        return ename;
    case DateRole:
        return date;
    case ShownDateRole:
        return shownDate();
    default:
        // An invalid QVariant for roles without a case, such as Qt::DisplayRole.
        return {};
    }
}
