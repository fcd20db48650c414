/*
 * Turns a row of `allocations` into an Allocation and back, sorts rows for the list, and answers
 * the card's roles. Reading is strict: one bad column refuses the whole row with a ParseError, and
 * listOrder is where that error becomes a skipped row. listOrder hands back the raw rows rather
 * than the parsed values, so its caller parses them again. The current time comes in as `now`, so
 * one call judges its rows against the same moment.
 */
#include "allocation.h"

#include "logging.h"
#include "money.h"
#include "parish_data.h"
#include "record_json.h"

#include "json/json.h"
#include <QDebug>
#include <QJsonArray>
#include <QVariantList>

using namespace Qt::StringLiterals;

namespace {

QJsonArray requiredArray(const QJsonObject &row, const QString &column)
{
    // A missing column gives an undefined value and a null one gives null; neither is an array, so
    // both are refused here. An empty list passes.
    const QJsonValue value = row.value(column);
    if (!value.isArray())
        throw ParseError(u"\"%1\" is not a list"_s.arg(column));
    return value.toArray();
}

} // namespace

Allocation Allocation::fromJson(const QJsonObject &row)
{
    try {
        Allocation allocation;
        allocation.eventName = RecordJson::text(row, Column::eventName);
        allocation.date = RecordJson::dateTime(row, Column::date);
        if (!Supabase::Json::isReal(row, Column::fundsAllocated))
            throw ParseError(u"\"funds_allocated\" is not a real number"_s);
        allocation.allocatedAmount = row.value(Column::fundsAllocated).toDouble();
        allocation.allocatedByName = RecordJson::text(row, Column::allocatedByName);
        for (const QJsonValue &name : requiredArray(row, Column::items)) {
            if (!name.isString())
                throw ParseError(u"an element of \"items\" is not text"_s);
            allocation.items.append(name.toString());
        }
        const QJsonArray quantities = requiredArray(row, Column::quantities);
        // jsonWholeNumber reads a named column of an object, so each bare element is wrapped in a
        // one-key object to go through it.
        for (qsizetype i = 0; i < quantities.size(); ++i) {
            const std::optional<qint64> quantity =
                jsonWholeNumber(QJsonObject{{u"q"_s, quantities.at(i)}}, u"q"_s);
            if (!quantity)
                throw ParseError(u"an element of \"quantities\" is not a whole number"_s);
            allocation.quantities.append(*quantity);
        }
        return allocation;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote()
            << u"Error parsing Allocation from JSON: "_s + QString::fromUtf8(e.what());
        // Rethrown after logging, so the caller decides what a bad row costs; listOrder drops just
        // that row.
        throw;
    }
}

QJsonObject Allocation::toJson() const
{
    QJsonArray quantityList;
    for (qint64 quantity : quantities)
        quantityList.append(quantity);
    return {
        {Column::eventName, eventName},
        {Column::date, RecordJson::isoText(date)},
        {Column::fundsAllocated, allocatedAmount},
        {Column::allocatedByName, allocatedByName},
        {Column::items, QJsonArray::fromStringList(items)},
        {Column::quantities, quantityList},
    };
}

bool Allocation::isEnded(const QDateTime &now) const
{
    // Strictly before: an event whose date-time equals `now` has not ended yet.
    return date < now;
}

QString Allocation::shownDate() const
{
    return RecordJson::longDate(RecordJson::shownDay(date));
}

QString Allocation::shownAmount() const
{
    return QString::number(allocatedAmount, 'f', 2);
}

QString Allocation::fundsText() const
{
    return pesoText(allocatedAmount, PesoStyle::TwoDecimals);
}

QList<QJsonObject> Allocation::listOrder(const QList<QJsonObject> &rows, const QDateTime &now)
{
    QList<QJsonObject> upcoming, ended;
    for (const QJsonObject &row : rows) {
        // The try sits inside the loop so that one unreadable row does not lose the rest.
        try {
            (fromJson(row).isEnded(now) ? ended : upcoming).append(row);
        } catch (const ParseError &) {
            // fromJson has already logged the reason; this line adds the row itself.
            qCWarning(lcAllocation).noquote() << u"Allocation row left out of the list: "_s
                                              << QString::fromUtf8(Supabase::Json::serialize(row));
        }
    }
    // Walked backwards to reverse the ended rows. Delivered as A ended, B upcoming, C ended, D
    // upcoming, the result is B, D, C, A.
    for (auto it = ended.crbegin(); it != ended.crend(); ++it)
        upcoming.append(*it);
    return upcoming;
}

QHash<int, QByteArray> Allocation::roleNames()
{
    return {{EventNameRole, "eventName"},
            {ShownDateRole, "shownDate"},
            {ShownAmountRole, "shownAmount"},
            {AllocatedByNameRole, "allocatedByName"},
            {ItemsRole, "items"},
            {QuantitiesRole, "quantities"},
            {DateRole, "date"},
            {EndedRole, "ended"},
            {FundsTextRole, "fundsText"}};
}

QVariant Allocation::data(int role) const
{
    switch (role) {
    case EventNameRole:
        return eventName;
    case ShownDateRole:
        return shownDate();
    case ShownAmountRole:
        return shownAmount();
    case FundsTextRole:
        return fundsText();
    case AllocatedByNameRole:
        return allocatedByName;
    case ItemsRole:
        return items;
    case QuantitiesRole: {
        // Copied into a QVariantList, which QML reads as a JavaScript array.
        QVariantList list;
        for (qint64 quantity : quantities)
            list.append(quantity);
        return list;
    }
    case DateRole:
        return date;
    default:
        // EndedRole lands here too, since an allocation alone has no clock; AllocationList::data
        // handles that role itself.
        return {};
    }
}
