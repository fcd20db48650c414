#include "allocation.h"

#include "logging.h"
#include "money.h"
#include "record_json.h"

#include "json/json.h"
#include <QDebug>
#include <QJsonArray>
#include <QVariantList>

using namespace Qt::StringLiterals;

namespace {

QJsonArray requiredArray(const QJsonObject &row, const QString &column)
{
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
        allocation.eventName = RecordJson::text(row, u"event_name"_s);
        allocation.date = RecordJson::dateTime(row, u"date"_s);
        if (!Supabase::Json::isReal(row, u"funds_allocated"_s))
            throw ParseError(u"\"funds_allocated\" is not a real number"_s);
        allocation.allocatedAmount = row.value(u"funds_allocated"_s).toDouble();
        allocation.allocatedByName = RecordJson::text(row, u"allocated_byname"_s);
        for (const QJsonValue &name : requiredArray(row, u"items"_s)) {
            if (!name.isString())
                throw ParseError(u"an element of \"items\" is not text"_s);
            allocation.items.append(name.toString());
        }
        const QJsonArray quantities = requiredArray(row, u"quantities"_s);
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
        throw;
    }
}

QJsonObject Allocation::toJson() const
{
    QJsonArray quantityList;
    for (qint64 quantity : quantities)
        quantityList.append(quantity);
    return {
        {u"event_name"_s, eventName},
        {u"date"_s, RecordJson::isoText(date)},
        {u"funds_allocated"_s, allocatedAmount},
        {u"allocated_byname"_s, allocatedByName},
        {u"items"_s, QJsonArray::fromStringList(items)},
        {u"quantities"_s, quantityList},
    };
}

bool Allocation::isEnded(const QDateTime &now) const
{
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

QList<QJsonObject> Allocation::listOrder(const QList<QJsonObject> &rows, const QDateTime &now)
{
    QList<QJsonObject> upcoming, ended;
    for (const QJsonObject &row : rows) {
        try {
            (fromJson(row).isEnded(now) ? ended : upcoming).append(row);
        } catch (const ParseError &) {
            qCWarning(lcAllocation).noquote() << u"Allocation row left out of the list: "_s
                                              << QString::fromUtf8(Supabase::Json::serialize(row));
        }
    }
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
            {EndedRole, "ended"}};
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
    case AllocatedByNameRole:
        return allocatedByName;
    case ItemsRole:
        return items;
    case QuantitiesRole: {
        QVariantList list;
        for (qint64 quantity : quantities)
            list.append(quantity);
        return list;
    }
    case DateRole:
        return date;
    default:
        return {};
    }
}
