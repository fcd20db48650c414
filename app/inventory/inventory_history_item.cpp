#include "inventory_history_item.h"

#include "logging.h"
#include "record_json.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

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
        entry.itemName = optionalText(row, u"item_name"_s);
        entry.quantityBefore = optionalWholeNumber(row, u"quantity_available_before"_s);
        entry.quantityAfter = optionalWholeNumber(row, u"quantity_available_after"_s);
        entry.ename = optionalText(row, u"ename"_s);
        entry.date = RecordJson::dateTime(row, u"date"_s);
        return entry;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote()
            << u"Error parsing InventoryHistoryItem from JSON: "_s + QString::fromUtf8(e.what());
        throw;
    }
}

QJsonObject InventoryHistoryItem::toJson() const
{
    return {
        {u"item_name"_s, itemName},
        {u"quantity_available_before"_s, quantityBefore},
        {u"quantity_available_after"_s, quantityAfter},
        {u"ename"_s, ename},
        {u"date"_s, RecordJson::isoText(date)},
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
        return {};
    }
}
