/*
 * Converts an inventory row to an Item and back, and supplies what a list model shows of it.
 * Reading is strict: the first bad column throws, so no half-filled Item gets out. The stock state
 * and its look are worked out from the quantity whenever they are asked for, so they cannot fall
 * out of step with it.
 */
#include "item.h"

#include "logging.h"
#include "money.h"
#include "parish_data.h"
#include "record_json.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

// Turns an empty text into an error that names the column, so the log line written by fromJson
// tells which value was bad.
QString requiredText(const QJsonObject &row, const QString &column)
{
    const QString text = RecordJson::text(row, column);
    if (text.isEmpty())
        throw ParseError(u"\"%1\" is empty"_s.arg(column));
    return text;
}

qint64 requiredWholeNumber(const QJsonObject &row, const QString &column)
{
    const std::optional<qint64> number = jsonWholeNumber(row, column);
    if (!number)
        throw ParseError(u"\"%1\" is not a whole number"_s.arg(column));
    return *number;
}

} // namespace

Item Item::fromJson(const QJsonObject &row)
{
    try {
        // Columns are read in this order and the first failure ends the reading, so a row with
        // several bad values reports just one.
        Item item;
        item.itemName = requiredText(row, Column::itemName);
        item.quantityAvailable = requiredWholeNumber(row, Column::quantityAvailable);
        item.itemImage = requiredText(row, Column::itemImage);
        item.ename = requiredText(row, Column::ename);
        item.editedAt = RecordJson::dateTime(row, Column::editedAt);
        item.itemId = requiredWholeNumber(row, Column::itemId);
        return item;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote() << u"Error parsing Item from JSON: "_s + QString::fromUtf8(e.what());
        // Logged here but still passed on: the caller has to decide what happens to the bad row.
        throw;
    }
}

// Uses the same column names as fromJson, with the date-time written as text.
QJsonObject Item::toJson() const
{
    return {
        {Column::itemName, itemName},
        {Column::quantityAvailable, quantityAvailable},
        {Column::itemImage, itemImage},
        {Column::ename, ename},
        {Column::editedAt, RecordJson::isoText(editedAt)},
        {Column::itemId, itemId},
    };
}

Item::Stock Item::stockOf(qint64 quantity)
{
    // Zero must be tested first, as it would also pass the test for Low. A quantity of 10 is Low
    // and 11 is Normal.
    if (quantity == 0)
        return Stock::Out;
    return quantity < 11 ? Stock::Low : Stock::Normal;
}

Item::Look Item::lookOf(qint64 quantity)
{
    static const QColor dark(0x21, 0x21, 0x21);
    static const QColor red(0xF4, 0x43, 0x36);
    Look look;
    // There is no default case, so a compiler that checks enum switches can point here when a
    // Stock value is added.
    switch (stockOf(quantity)) {
    case Stock::Out:
        look.alertText = u"Out of Stock!"_s;
        look.alertSize = 20;
        look.alertColor = Qt::white;
        look.alertIconColor = QColor::fromRgba(0xFFF7BDE8);
        look.top = QColor::fromRgba(0xFF7A1515);
        look.bottom = QColor::fromRgba(0xFF4B0808);
        look.text = Qt::white;
        look.date = QColor::fromRgba(0xFF93FAFF);
        look.quantity = Qt::white;
        break;
    case Stock::Low:
        look.alertText = u"Low Quantity Alert!"_s;
        look.alertSize = 16;
        look.alertColor = red;
        look.alertIconColor = red;
        look.top = QColor::fromRgba(0xFFAB8B4A);
        look.bottom = QColor::fromRgba(0xFFF3DC77);
        look.text = dark;
        look.date = dark;
        look.quantity = QColor::fromRgba(0xFFC71025);
        break;
    case Stock::Normal:
        // The alert fields keep their defaults, and the empty alertText means no alert line.
        look.top = QColor::fromRgba(0xFFA4AAE6);
        // The first byte is alpha: 0xA2 is 162 of 255, so the card's lower end is about 64% opaque
        // and lets the background through.
        look.bottom = QColor::fromRgba(0xA2777AA4);
        look.text = dark;
        look.date = dark;
        look.quantity = QColor::fromRgba(0xFF440B6A);
        break;
    }
    return look;
}

// These keys are looked up by name, so renaming one here breaks its readers without a compile
// error.
QVariantMap Item::Look::toMap() const
{
    return {{u"alertText"_s, alertText},
            {u"alertSize"_s, alertSize},
            {u"alertColor"_s, alertColor},
            {u"alertIconColor"_s, alertIconColor},
            {u"top"_s, top},
            {u"bottom"_s, bottom},
            {u"text"_s, text},
            {u"date"_s, date},
            {u"quantity"_s, quantity}};
}

QString Item::shownDate() const
{
    return RecordJson::longDate(RecordJson::shownDay(editedAt));
}

// Each role needs an entry here and a case in data(): without the first, QML has no name for it,
// and without the second its value is undefined.
QHash<int, QByteArray> Item::roleNames()
{
    return {{ItemNameRole, "itemName"},
            {QuantityAvailableRole, "quantityAvailable"},
            {ItemImageRole, "itemImage"},
            {EnameRole, "ename"},
            {EditedAtRole, "editedAt"},
            {ItemIdRole, "itemId"},
            {ShownDateRole, "shownDate"},
            {ItemRole, "item"},
            {LookRole, "look"}};
}

QVariant Item::data(int role) const
{
    switch (role) {
    case ItemNameRole:
        return itemName;
    case QuantityAvailableRole:
        return quantityAvailable;
    case ItemImageRole:
        return itemImage;
    case EnameRole:
        return ename;
    case EditedAtRole:
        return editedAt;
    case ItemIdRole:
        return itemId;
    case ShownDateRole:
        return shownDate();
    case ItemRole:
        // In this map the change time is text, because it passes through toJson, while
        // EditedAtRole gives a QDateTime.
        return toJson().toVariantMap();
    case LookRole:
        // Built anew on each call, so a view should be told that this role changed whenever the
        // quantity does.
        return lookOf(quantityAvailable).toMap();
    default:
        return {};
    }
}
