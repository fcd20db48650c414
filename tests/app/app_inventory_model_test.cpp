// The inventory's records as rows make them, the stock state a card shows, and the quantity text
// the add and edit screens accept.

#include "add_item.h"
#include "inventory_history_item.h"
#include "item.h"
#include "money.h"

#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks, without a window or a server, how JSON rows become Item and InventoryHistoryItem
// records, which colours and alert a quantity gets, and which typed text counts as a whole number.
// A slot ending in _data fills a table and Qt Test runs the slot of the same name once per table
// row, so column names and types must match the QFETCH calls. The record tests start from one good
// row and change a single column, which ties a failure to that column.
class AppInventoryModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void itemFromJson_data();
    void itemFromJson();
    void itemToJsonGivesTheRowBack();
    void historyFromJson_data();
    void historyFromJson();
    void stockLook_data();
    void stockLook();
    void quantityText_data();
    void quantityText();
};

namespace {

// A row that parses as it stands. The single fractional digit in edited_at lets the round trip
// show how milliseconds are written back, and the null last_editor_id shows that a null there does
// no harm.
const QJsonObject kItemRow{{u"item_id"_s, 7},
                           {u"item_name"_s, u"Candles"_s},
                           {u"quantity_available"_s, 12},
                           {u"item_image"_s, u"https://example.test/candles.png"_s},
                           {u"last_editor_id"_s, QJsonValue::Null},
                           {u"ename"_s, u"Ana Cruz"_s},
                           {u"edited_at"_s, u"2024-05-01T08:15:30.5"_s}};

// The two quantities differ, 12 and 9, so a parser that mixed up before and after would be caught.
const QJsonObject kHistoryRow{{u"id"_s, 3},
                              {u"item_id"_s, 7},
                              {u"item_name"_s, u"Candles"_s},
                              {u"quantity_available_before"_s, 12},
                              {u"quantity_available_after"_s, 9},
                              {u"ename"_s, u"Ana Cruz"_s},
                              {u"date"_s, u"2024-05-01T08:15:30"_s}};

// The row with one column changed; an undefined value removes the column.
QJsonObject with(QJsonObject row, const QString &column, const QJsonValue &value)
{
    // Undefined and null are different cases: kMissing drops the key, while kNull stays in the row
    // as a null value. The row is taken by value, so the shared constants keep their contents.
    if (value.isUndefined())
        row.remove(column);
    else
        row.insert(column, value);
    return row;
}

// Undefined has to be asked for by name, because a default-built QJsonValue is null.
const QJsonValue kMissing(QJsonValue::Undefined);
const QJsonValue kNull(QJsonValue::Null);

} // namespace

void AppInventoryModelTest::itemFromJson_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("parses");

    // The base row has no column "x", so removing it changes nothing and the row is parsed as it
    // is.
    QTest::newRow("as the table gives it") << u"x"_s << kMissing << true;
    QTest::newRow("zero quantity") << u"quantity_available"_s << QJsonValue(0) << true;
    // Parsing puts no lower bound on the quantity: -3 is read as -3.
    QTest::newRow("negative quantity") << u"quantity_available"_s << QJsonValue(-3) << true;
    // This instant is May 1 at its own offset and also in UTC, where it is 00:15:30, so the
    // expected shown date stays the same.
    QTest::newRow("date with offset") << u"edited_at"_s << QJsonValue(u"2024-05-01T08:15:30+08:00"_s) << true;
    // These six columns are required, and each is tried missing, null and as empty text, which
    // makes 18 failing rows. For the two number columns the empty text is also the wrong type.
    // History rows are more lenient about their names and quantities.
    for (const QString &column : {u"item_name"_s, u"quantity_available"_s, u"item_image"_s, u"ename"_s,
                                  u"edited_at"_s, u"item_id"_s}) {
        QTest::addRow("missing %s", qPrintable(column)) << column << kMissing << false;
        QTest::addRow("null %s", qPrintable(column)) << column << kNull << false;
        QTest::addRow("empty %s", qPrintable(column)) << column << QJsonValue(u""_s) << false;
    }
    QTest::newRow("name as number") << u"item_name"_s << QJsonValue(5) << false;
    QTest::newRow("editor as list") << u"ename"_s << QJsonValue(QJsonArray{u"Ana"_s}) << false;
    QTest::newRow("quantity as text") << u"quantity_available"_s << QJsonValue(u"12"_s) << false;
    QTest::newRow("quantity with fraction") << u"quantity_available"_s << QJsonValue(1.5) << false;
    QTest::newRow("id as text") << u"item_id"_s << QJsonValue(u"7"_s) << false;
    QTest::newRow("bad date") << u"edited_at"_s << QJsonValue(u"yesterday"_s) << false;
    // The text has the right shape but names a day the calendar lacks, so checking the format
    // alone would let it through.
    QTest::newRow("impossible day") << u"edited_at"_s << QJsonValue(u"2025-02-30T10:00:00"_s) << false;
    // The digits look like a date, yet a JSON number is refused where text is expected.
    QTest::newRow("date as number") << u"edited_at"_s << QJsonValue(20240501) << false;
}

void AppInventoryModelTest::itemFromJson()
{
    QFETCH(QString, column);
    QFETCH(QJsonValue, value);
    QFETCH(bool, parses);
    const QJsonObject row = with(kItemRow, column, value);

    if (!parses) {
        // The expected warning must be announced before the call that logs it, and the test fails
        // if it never comes. The pattern ends in the column name, so the parser has to name the
        // column at fault, not just report a failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error parsing Item from JSON: .*"_s +
                                                              QRegularExpression::escape(column)));
        QVERIFY_THROWS_EXCEPTION(std::exception, Item::fromJson(row));
        return;
    }
    const Item item = Item::fromJson(row);
    QCOMPARE(item.itemName, row.value(u"item_name"_s).toString());
    // The expected values come from the changed row, so the same comparison serves 12, 0 and -3.
    QCOMPARE(item.quantityAvailable, row.value(u"quantity_available"_s).toInteger());
    QCOMPARE(item.itemImage, row.value(u"item_image"_s).toString());
    QCOMPARE(item.ename, row.value(u"ename"_s).toString());
    // The id and the shown date can be literals because no accepted row changes the id or moves
    // the day.
    QCOMPARE(item.itemId, 7);
    QCOMPARE(item.shownDate(), u"May 1, 2024"_s);
}

void AppInventoryModelTest::itemToJsonGivesTheRowBack()
{
    const QJsonObject json = Item::fromJson(kItemRow).toJson();
    // QJsonObject gives its keys in sorted order, so this list must stay alphabetical.
    // last_editor_id is in the source row but not in what toJson writes.
    QCOMPARE(json.keys(), QStringList({u"edited_at"_s, u"ename"_s, u"item_id"_s, u"item_image"_s,
                                       u"item_name"_s, u"quantity_available"_s}));
    // ".5" comes back as ".500": the time is the same but the text is not, so the result can't be
    // compared with the source row directly.
    QCOMPARE(json.value(u"edited_at"_s).toString(), u"2024-05-01T08:15:30.500"_s);
    // What the list hands the edit screen becomes the same item there.
    const Item again = Item::fromJson(json);
    // From here on the text is stable: parsing the output and writing it again gives equal JSON.
    QCOMPARE(again.toJson(), json);
}

// Accepted rows carry the four values the entry should end up with, since a column that can't be
// read from the row may be replaced by a default.
void AppInventoryModelTest::historyFromJson_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("itemName");
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<QString>("ename");

    const QString candles = u"Candles"_s, ana = u"Ana Cruz"_s;
    QTest::newRow("as the table gives it") << u"x"_s << kMissing << true << candles << 12ll << 9ll << ana;
    QTest::newRow("new item's entry")
        << u"quantity_available_before"_s << QJsonValue(0) << true << candles << 0ll << 9ll << ana;
    for (const QString &column : {u"item_name"_s, u"ename"_s}) {
        for (const auto &[label, value] : {std::pair{"missing", kMissing}, std::pair{"null", kNull},
                                           std::pair{"empty", QJsonValue(u""_s)}}) {
            // Just the changed column loses its value. A missing ename, for example, still expects
            // "Candles", 12 and 9, with an empty editor.
            const bool isName = column == u"item_name"_s;
            QTest::addRow("%s %s reads as empty", label, qPrintable(column))
                << column << value << true << (isName ? u""_s : candles) << 12ll << 9ll
                << (isName ? ana : u""_s);
        }
    }
    for (const QString &column : {u"quantity_available_before"_s, u"quantity_available_after"_s}) {
        for (const auto &[label, value] : {std::pair{"missing", kMissing}, std::pair{"null", kNull},
                                           std::pair{"empty", QJsonValue(u""_s)}}) {
            // The same idea for numbers: a null quantity_available_before expects 0 and 9, a null
            // quantity_available_after expects 12 and 0.
            const bool isBefore = column == u"quantity_available_before"_s;
            QTest::addRow("%s %s reads as 0", label, qPrintable(column))
                << column << value << true << candles << (isBefore ? 0ll : 12ll) << (isBefore ? 9ll : 0ll)
                << ana;
        }
    }
    // A failing row still needs a value for each column of the table, but the test returns before
    // it fetches these fillers.
    QTest::newRow("name as number") << u"item_name"_s << QJsonValue(5) << false << QString() << 0ll << 0ll
                                    << QString();
    QTest::newRow("editor as object")
        << u"ename"_s << QJsonValue(QJsonObject{}) << false << QString() << 0ll << 0ll << QString();
    // Empty text reads as 0, but text with a digit in it is refused and not converted.
    QTest::newRow("quantity as text") << u"quantity_available_after"_s << QJsonValue(u"9"_s) << false
                                      << QString() << 0ll << 0ll << QString();
    QTest::newRow("quantity with fraction")
        << u"quantity_available_before"_s << QJsonValue(2.5) << false << QString() << 0ll << 0ll << QString();
    // The date has no default, so a row without one is refused as a whole.
    QTest::newRow("missing date") << u"date"_s << kMissing << false << QString() << 0ll << 0ll << QString();
    QTest::newRow("null date") << u"date"_s << kNull << false << QString() << 0ll << 0ll << QString();
    QTest::newRow("bad date") << u"date"_s << QJsonValue(u"1 May"_s) << false << QString() << 0ll << 0ll
                              << QString();
}

void AppInventoryModelTest::historyFromJson()
{
    QFETCH(QString, column);
    QFETCH(QJsonValue, value);
    QFETCH(bool, parses);
    const QJsonObject row = with(kHistoryRow, column, value);

    if (!parses) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Error parsing InventoryHistoryItem from JSON: .*"_s +
                                                QRegularExpression::escape(column)));
        QVERIFY_THROWS_EXCEPTION(std::exception, InventoryHistoryItem::fromJson(row));
        return;
    }
    // Fetched after the early return, because the expectations mean something just for rows that
    // parse.
    QFETCH(QString, itemName);
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    QFETCH(QString, ename);
    const InventoryHistoryItem entry = InventoryHistoryItem::fromJson(row);
    QCOMPARE(entry.itemName, itemName);
    QCOMPARE(entry.quantityBefore, before);
    QCOMPARE(entry.quantityAfter, after);
    QCOMPARE(entry.ename, ename);
    QCOMPARE(entry.shownDate(), u"May 1, 2024"_s);
}

// The rows sit on both sides of each limit: 0 alone is out of stock, 1 and 10 are low, 11 is the
// first quantity tested without an alert, and -1 counts as low.
void AppInventoryModelTest::stockLook_data()
{
    QTest::addColumn<qint64>("quantity");
    QTest::addColumn<QString>("alert");
    QTest::addColumn<QColor>("top");
    QTest::addColumn<QColor>("bottom");
    QTest::addColumn<QColor>("quantityColor");
    QTest::addColumn<bool>("lightText");

    const QColor outTop = QColor::fromRgba(0xFF7A1515), outBottom = QColor::fromRgba(0xFF4B0808);
    const QColor lowTop = QColor::fromRgba(0xFFAB8B4A), lowBottom = QColor::fromRgba(0xFFF3DC77);
    // fromRgba keeps the alpha byte, which matters for okBottom: its A2 makes it partly
    // transparent, while the other colours are opaque.
    const QColor okTop = QColor::fromRgba(0xFFA4AAE6), okBottom = QColor::fromRgba(0xA2777AA4);
    const QColor lowQuantity = QColor::fromRgba(0xFFC71025), okQuantity = QColor::fromRgba(0xFF440B6A);

    QTest::newRow("-1 is low, not out")
        << -1ll << u"Low Quantity Alert!"_s << lowTop << lowBottom << lowQuantity << false;
    QTest::newRow("0 is out") << 0ll << u"Out of Stock!"_s << outTop << outBottom << QColor(Qt::white)
                              << true;
    QTest::newRow("1 is low") << 1ll << u"Low Quantity Alert!"_s << lowTop << lowBottom << lowQuantity
                              << false;
    QTest::newRow("10 is low") << 10ll << u"Low Quantity Alert!"_s << lowTop << lowBottom << lowQuantity
                               << false;
    QTest::newRow("11 needs no alert") << 11ll << QString() << okTop << okBottom << okQuantity << false;
}

void AppInventoryModelTest::stockLook()
{
    QFETCH(qint64, quantity);
    QFETCH(QString, alert);
    QFETCH(QColor, top);
    QFETCH(QColor, bottom);
    QFETCH(QColor, quantityColor);
    QFETCH(bool, lightText);

    const Item::Look look = Item::lookOf(quantity);
    QCOMPARE(look.alertText, alert);
    QCOMPARE(look.top, top);
    QCOMPARE(look.bottom, bottom);
    QCOMPARE(look.quantity, quantityColor);
    // The table says only whether the text is white, so for the low and normal states any other
    // colour passes.
    QCOMPARE(look.text == QColor(Qt::white), lightText);
    // The alert text tells which state is being checked, and so which size and colours must go
    // with it. The state without an alert has none to compare.
    if (alert == u"Out of Stock!"_s) {
        QCOMPARE(look.alertSize, 20);
        QCOMPARE(look.alertColor, QColor(Qt::white));
        QCOMPARE(look.alertIconColor, QColor::fromRgba(0xFFF7BDE8));
        QCOMPARE(look.date, QColor::fromRgba(0xFF93FAFF));
    } else if (!alert.isEmpty()) {
        QCOMPARE(look.alertSize, 16);
        QCOMPARE(look.alertColor.red(), 0xF4); // red
        QCOMPARE(look.alertIconColor, look.alertColor);
    }
    // What a card binds to is the same look.
    QJsonObject row = kItemRow;
    row.insert(u"quantity_available"_s, quantity);
    // This goes the long way, from JSON through the model role to a map, and so also proves that
    // the map uses the keys "alertText" and "top".
    const QVariantMap shown = Item::fromJson(row).data(Item::LookRole).toMap();
    QCOMPARE(shown.value(u"alertText"_s).toString(), alert);
    QCOMPARE(shown.value(u"top"_s).value<QColor>(), top);
}

void AppInventoryModelTest::quantityText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("number");

    QTest::newRow("digits") << u"12"_s << true << 12ll;
    QTest::newRow("spaces around") << u"  12 "_s << true << 12ll;
    QTest::newRow("plus sign") << u"+5"_s << true << 5ll;
    // A sign is part of a whole number here; whether a negative quantity may be stored is not
    // decided by this parser.
    QTest::newRow("negative") << u"-3"_s << true << -3ll;
    QTest::newRow("zero") << u"0"_s << true << 0ll;
    QTest::newRow("empty") << u""_s << false << 0ll;
    QTest::newRow("only spaces") << u"   "_s << false << 0ll;
    QTest::newRow("fraction") << u"1.5"_s << false << 0ll;
    QTest::newRow("space inside") << u"1 2"_s << false << 0ll;
    QTest::newRow("sign alone") << u"-"_s << false << 0ll;
    QTest::newRow("words") << u"ten"_s << false << 0ll;
    // Read as a floating-point number this would be 1000, so the row rules out such a conversion.
    QTest::newRow("exponent") << u"1e3"_s << false << 0ll;
    // Twenty digits exceed the largest qint64, 9223372036854775807, and must give no value instead
    // of a wrapped or clamped one.
    QTest::newRow("beyond 64 bits") << u"99999999999999999999"_s << false << 0ll;
    // These are Arabic-Indic digits, which QChar::isDigit accepts, so a parser that relied on it
    // would fail here.
    QTest::newRow("other digits") << u"١٢"_s << false << 0ll;
}

void AppInventoryModelTest::quantityText()
{
    QFETCH(QString, text);
    QFETCH(bool, whole);
    QFETCH(qint64, number);
    const std::optional<qint64> read = parseWholeNumber(text);
    QCOMPARE(read.has_value(), whole);
    // An empty optional must not be dereferenced, so the 0 in the refused rows is never compared.
    if (whole)
        QCOMPARE(*read, number);
}

// Colours need no GUI application, so a core application is enough. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(AppInventoryModelTest)
#include "app_inventory_model_test.moc"
