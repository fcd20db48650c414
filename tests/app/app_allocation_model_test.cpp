// Church funds and allocations without a backend: the peso format, the Allocation record's reading
// rules, the allocation list's order against a clock, the rule that enables "Allocate", and the
// form's checks at the press.

#include "allocation.h"
#include "allocation_form.h"
#include "allocation_list.h"
#include "allocation_selection.h"
#include "money.h"
#include "record_json.h"

#include "json/json.h"
#include <QElapsedTimer>
#include <QtTest>
#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

// Feeds hand-written values to the money, allocation, selection and form code and compares what
// comes out, with no window and no network. Each "_data" slot fills a table, and the slot of the
// same name runs once per row. The helpers parsed() and allocationRow() turn JSON text into rows
// for Allocation::fromJson, Allocation::listOrder and AllocationList, and eventsOf() reduces an
// order to its event names. Time is handed in as a value or a clock function where order depends
// on it. Each slot makes its own objects, so no state passes from one to another.
class AppAllocationModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pesoAmount_data();
    void pesoAmount();
    void pesoStyles_data();
    void pesoStyles();
    void allocationFromJson_data();
    void allocationFromJson();
    void listOrder_data();
    void listOrder();
    void listShowsTheArrangedOrderAndEndedMarks();
    void anEventEndingWhileShownMovesWithoutADelivery();
    void allocateIsEnabled_data();
    void allocateIsEnabled();
    void selectionOutlivesAFreshInventory();
    void validationAtThePress_data();
    void validationAtThePress();
    void datePickerRange_data();
    void datePickerRange();
};

namespace {

QJsonObject parsed(const QByteArray &json)
{
    return Supabase::Json::parse(json).toObject();
}

// An allocation row as the table delivers it; `date` and `amount` are written into the JSON as given.
QJsonObject allocationRow(int id, const QString &event, const QString &date,
                          const QByteArray &amount = "1500.00")
{
    // arg(id) fills %1, then the three-argument arg() fills %2 to %4 in a single pass, so a
    // percent sign in an event name would not be taken for a placeholder. %4 has no quotes, so the
    // amount stays a JSON number. The default "1500.00" can be read, while "1500" makes a row that
    // is refused.
    return parsed(
        uR"({"id":%1,"event_name":"%2","date":"%3","funds_allocated":%4,"allocated_by":null,)"
        uR"("allocated_byname":"Jose Reyes","items":["Chairs","Rice"],"quantities":[10,2]})"_s.arg(id)
            .arg(event, date, QString::fromLatin1(amount))
            .toUtf8());
}

// Reads the names from the raw JSON and not through Allocation, so an order can be compared
// without depending on the record's reading rules.
QStringList eventsOf(const QList<QJsonObject> &rows)
{
    QStringList events;
    for (const QJsonObject &row : rows)
        events.append(row.value(u"event_name"_s).toString());
    return events;
}

} // namespace

void AppAllocationModelTest::pesoAmount_data()
{
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QString>("shown");

    QTest::newRow("zero") << qint64(0) << u"₱ 0"_s;
    QTest::newRow("three digits") << qint64(999) << u"₱ 999"_s;
    QTest::newRow("one thousand") << qint64(1000) << u"₱ 1,000"_s;
    QTest::newRow("one million") << qint64(1000000) << u"₱ 1,000,000"_s;
    // The minus sign stands after the currency sign and its space, and does not count as a digit
    // when grouping.
    QTest::newRow("negative") << qint64(-1234567) << u"₱ -1,234,567"_s;
    // Nineteen digits are more than a double can hold exactly, so formatting that went through
    // floating point would change the last ones.
    QTest::newRow("largest 64-bit") << std::numeric_limits<qint64>::max() << u"₱ 9,223,372,036,854,775,807"_s;
}

void AppAllocationModelTest::pesoAmount()
{
    QFETCH(qint64, amount);
    QFETCH(QString, shown);
    QCOMPARE(pesoText(amount, PesoStyle::Grouped), shown);
}

// Each screen's look, from the same amounts; a balance never set has its own text.
void AppAllocationModelTest::pesoStyles_data()
{
    // The amount is optional so that a table can tell a balance never set from one set to 0.
    QTest::addColumn<std::optional<qint64>>("amount");
    QTest::addColumn<PesoStyle>("style");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << std::optional<qint64>(1234567) << PesoStyle::Plain << u"₱1234567"_s;
    QTest::newRow("plain, negative") << std::optional<qint64>(-5) << PesoStyle::Plain << u"₱-5"_s;
    // An unset amount shows "₱0.00" and a set zero, in the next row, "₱0". pesoText therefore has
    // to ask whether there is a value, not whether it is 0.
    QTest::newRow("plain, never set") << std::optional<qint64>() << PesoStyle::Plain << u"₱0.00"_s;
    QTest::newRow("plain, zero set") << std::optional<qint64>(0) << PesoStyle::Plain << u"₱0"_s;
    // Amounts are whole pesos, not hundredths: 1500 becomes 1500.00 and not 15.00.
    QTest::newRow("two decimals") << std::optional<qint64>(1500) << PesoStyle::TwoDecimals << u"₱1500.00"_s;
    QTest::newRow("two decimals, no groups")
        << std::optional<qint64>(1234567) << PesoStyle::TwoDecimals << u"₱1234567.00"_s;
    // The text for an unset amount follows the style too; the grouped look keeps its space after
    // the sign.
    QTest::newRow("grouped, never set") << std::optional<qint64>() << PesoStyle::Grouped << u"₱ 0.00"_s;
}

void AppAllocationModelTest::pesoStyles()
{
    QFETCH(std::optional<qint64>, amount);
    QFETCH(PesoStyle, style);
    QFETCH(QString, shown);
    QCOMPARE(pesoText(amount, style), shown);
}

void AppAllocationModelTest::allocationFromJson_data()
{
    QTest::addColumn<QByteArray>("row");
    // When false, the two columns after it stay empty and are not compared.
    QTest::addColumn<bool>("reads");
    QTest::addColumn<QString>("shownAmount");
    QTest::addColumn<QString>("shownDate");

    // The part shared by the rows that test the amount or the date, so that nothing else in them
    // can be the reason for a refusal.
    const QByteArray rest = R"("allocated_byname":"Ana Cruz","items":["Chairs","Rice"],"quantities":[10,2])";
    // Amount and date go in as raw JSON, so text must bring its own quotes and null stays null. A
    // given `lists` replaces the whole of `rest` and so has to supply the allocator's name, items
    // and quantities itself. The written return type makes the joined text a QByteArray before the
    // lambda returns, even where QStringBuilder makes + lazy.
    const auto row = [&](const QByteArray &amount, const QByteArray &date,
                         const QByteArray &lists = {}) -> QByteArray {
        return "{\"event_name\":\"Fiesta\",\"date\":" + date + ",\"funds_allocated\":" + amount + "," +
               (lists.isEmpty() ? rest : lists) + "}";
    };
    QTest::newRow("amount written as a real number")
        << row("1500.00", R"("2025-03-05T00:00:00")") << true << u"1500.00"_s << u"March 5, 2025"_s;
    // 250.5 is padded to 250.50, and the time of day, 18:30, does not appear in the shown date.
    QTest::newRow("fraction kept to two decimals")
        << row("250.5", R"("2025-12-25T18:30:00")") << true << u"250.50"_s << u"December 25, 2025"_s;
    // 1.5e3 has the whole value 1500 but is written as a real number, and the written form
    // decides.
    QTest::newRow("exponent is a real number")
        << row("1.5e3", R"("2025-03-05T00:00:00")") << true << u"1500.00"_s << u"March 5, 2025"_s;
    // The same value as in the first row, refused only because it is written without a fraction or
    // exponent.
    QTest::newRow("integer amount refused")
        << row("1500", R"("2025-03-05T00:00:00")") << false << QString() << QString();
    QTest::newRow("amount as text refused")
        << row(R"("1500.00")", R"("2025-03-05T00:00:00")") << false << QString() << QString();
    // The key is present with the value null; it is not left out.
    QTest::newRow("missing date") << row("1500.00", "null") << false << QString() << QString();
    QTest::newRow("unreadable date") << row("1500.00", R"("next Sunday")") << false << QString() << QString();
    // One wrong entry, the number 3 among the texts, refuses the whole record. It is neither
    // skipped nor converted.
    QTest::newRow("items not all text")
        << row("1500.00", R"("2025-03-05T00:00:00")",
               R"("allocated_byname":"Ana","items":["Chairs",3],"quantities":[1,2])")
        << false << QString() << QString();
    QTest::newRow("quantities not whole numbers")
        << row("1500.00", R"("2025-03-05T00:00:00")",
               R"("allocated_byname":"Ana","items":["Chairs"],"quantities":[1.5])")
        << false << QString() << QString();
    // The text "1" is not converted to the number 1.
    QTest::newRow("quantities as text")
        << row("1500.00", R"("2025-03-05T00:00:00")",
               R"("allocated_byname":"Ana","items":["Chairs"],"quantities":["1"])")
        << false << QString() << QString();
    // The allocator's name is required. The id and allocated_by are not: row() writes neither, and
    // the rows above still read.
    QTest::newRow("no allocator name")
        << row("1500.00", R"("2025-03-05T00:00:00")", R"("allocated_byname":null,"items":[],"quantities":[])")
        << false << QString() << QString();
}

void AppAllocationModelTest::allocationFromJson()
{
    QFETCH(QByteArray, row);
    QFETCH(bool, reads);
    QFETCH(QString, shownAmount);
    QFETCH(QString, shownDate);

    if (!reads) {
        // Has to be registered before the call. Qt Test fails the test if the message never comes,
        // so a refusal must both log this warning and throw.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error parsing Allocation from JSON: "_s));
        QVERIFY_THROWS_EXCEPTION(ParseError, Allocation::fromJson(parsed(row)));
        return;
    }
    const Allocation allocation = Allocation::fromJson(parsed(row));
    QCOMPARE(allocation.shownAmount(), shownAmount);
    QCOMPARE(allocation.shownDate(), shownDate);
    // Item and quantity belong together by position, so the lists must have equal length; the
    // readable rows have two of each.
    QCOMPARE(allocation.items.size(), allocation.quantities.size());
}

void AppAllocationModelTest::listOrder_data()
{
    QTest::addColumn<QList<QJsonObject>>("delivered");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("shown");
    // Tells the test to expect the two warnings that an unreadable row causes.
    QTest::addColumn<bool>("skips"); // a row cannot be read

    // The rows' dates carry no time zone, so `now` is local time too and the results do not depend
    // on the machine's zone. In the first row A, B and C have ended and come out as C, B, A: the
    // delivery order reversed, not a sort by date, since B is the latest of the three. D and E
    // keep their delivery order although E comes earlier.
    const QDateTime now(QDate(2025, 6, 15), QTime(9, 30), Qt::LocalTime);
    // Ended A, B, C and upcoming D, E, delivered interleaved.
    QTest::newRow("upcoming in delivery order, then ended latest delivered first")
        << QList<QJsonObject>{allocationRow(1, u"A"_s, u"2025-01-10T00:00:00"_s),
                              allocationRow(2, u"D"_s, u"2025-07-01T00:00:00"_s),
                              allocationRow(3, u"B"_s, u"2025-06-01T00:00:00"_s),
                              allocationRow(4, u"C"_s, u"2024-12-01T00:00:00"_s),
                              allocationRow(5, u"E"_s, u"2025-06-20T00:00:00"_s)}
        << now << QStringList{u"D"_s, u"E"_s, u"C"_s, u"B"_s, u"A"_s} << false;
    // Midnight today lies nine and a half hours before `now`, so a date without a real time counts
    // as ended for the whole of its day.
    QTest::newRow("today at 00:00 has ended")
        << QList<QJsonObject>{allocationRow(1, u"Today"_s, u"2025-06-15T00:00:00"_s),
                              allocationRow(2, u"Tomorrow"_s, u"2025-06-16T00:00:00"_s)}
        << now << QStringList{u"Tomorrow"_s, u"Today"_s} << false;
    // 09:29:59 is one second before `now` and has ended; 18:00 on the same day has not.
    QTest::newRow("a full date-time, not a day: later today is still to come")
        << QList<QJsonObject>{allocationRow(1, u"Morning"_s, u"2025-06-15T09:29:59"_s),
                              allocationRow(2, u"Evening"_s, u"2025-06-15T18:00:00"_s)}
        << now << QStringList{u"Evening"_s, u"Morning"_s} << false;
    // Ended means strictly earlier than `now`, so equality counts as still to come.
    QTest::newRow("exactly now is still to come")
        << QList<QJsonObject>{allocationRow(1, u"Now"_s, u"2025-06-15T09:30:00"_s)} << now
        << QStringList{u"Now"_s} << false;
    // The second row's amount is the integer 1500, which fromJson refuses. One such row must not
    // cost the user the rest of the list.
    QTest::newRow("a row it cannot read is left out, the others shown")
        << QList<QJsonObject>{allocationRow(1, u"A"_s, u"2025-01-10T00:00:00"_s),
                              allocationRow(2, u"Whole pesos"_s, u"2025-07-01T00:00:00"_s, "1500"),
                              allocationRow(3, u"D"_s, u"2025-07-01T00:00:00"_s)}
        << now << QStringList{u"D"_s, u"A"_s} << true;
}

void AppAllocationModelTest::listOrder()
{
    QFETCH(QList<QJsonObject>, delivered);
    QFETCH(QDateTime, now);
    QFETCH(QStringList, shown);
    QFETCH(bool, skips);
    // One bad row gives two warnings, the first from reading the record and the second from
    // leaving it out. Each call here covers one message.
    if (skips) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error parsing Allocation from JSON: "_s));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Allocation row left out of the list: "_s));
    }
    // listOrder takes the time as an argument and returns the rows as JSON, so this checks the
    // order without any model.
    QCOMPARE(eventsOf(Allocation::listOrder(delivered, now)), shown);
}

void AppAllocationModelTest::listShowsTheArrangedOrderAndEndedMarks()
{
    AllocationList list;
    QDateTime now(QDate(2025, 6, 15), QTime(9, 30), Qt::LocalTime);
    // The lambda holds `now` by reference, so assigning to it later moves the list's clock. It is
    // set before the first delivery, which already arranges by it.
    list.setClock([&] { return now; });
    list.setPrimaryKey({u"id"_s});
    const QList<QJsonObject> rows = {allocationRow(1, u"A"_s, u"2025-06-15T12:00:00"_s),
                                     allocationRow(2, u"B"_s, u"2025-06-20T00:00:00"_s)};
    list.deliver(rows, {Supabase::RowChange::Inserted, -1, 0});
    QVERIFY(list.delivered());
    QCOMPARE(list.rowCount(), 2);
    QCOMPARE(list.index(0).data(Allocation::EventNameRole).toString(), u"A"_s);
    // A is due at 12:00 and the clock says 09:30, so both events are still to come and keep their
    // delivery order.
    QCOMPARE(list.index(0).data(Allocation::EndedRole).toBool(), false);

    // Noon passes: A has ended and moves after the events still to come.
    now = QDateTime(QDate(2025, 6, 15), QTime(12, 0, 1), Qt::LocalTime);
    // The same rows again, so only the clock can account for the new order: 12:00:01 is one second
    // past A's time.
    list.deliver(rows, {Supabase::RowChange::Inserted, -1, 0});
    QCOMPARE(list.index(0).data(Allocation::EventNameRole).toString(), u"B"_s);
    QCOMPARE(list.index(1).data(Allocation::EventNameRole).toString(), u"A"_s);
    QCOMPARE(list.index(1).data(Allocation::EndedRole).toBool(), true);
    QCOMPARE(list.index(0).data(Allocation::EndedRole).toBool(), false);
}

// Midnight passes while the list is open and nothing is delivered: the event of the new day moves
// among the ended ones and its card is told to redraw its mark, all without a reset.
void AppAllocationModelTest::anEventEndingWhileShownMovesWithoutADelivery()
{
    AllocationList list;
    // 400 ms before midnight: late enough for a short test, early enough for the first checks to
    // see Fiesta still to come.
    const QDateTime start(QDate(2025, 6, 15), QTime(23, 59, 59, 600), Qt::LocalTime);
    QElapsedTimer running;
    running.start();
    // The clock starts at the chosen moment and runs on at real speed. Fiesta, at 00:00:00 on the
    // 16th, has ended as soon as more than 400 ms have gone by.
    list.setClock([&] { return start.addMSecs(running.elapsed()); });
    list.setPrimaryKey({u"id"_s});
    list.deliver({allocationRow(1, u"Fiesta"_s, u"2025-06-16T00:00:00"_s),
                  allocationRow(2, u"Retreat"_s, u"2025-06-20T00:00:00"_s)},
                 {Supabase::RowChange::Reset, -1, -1});
    QCOMPARE(list.index(0).data(Allocation::EventNameRole).toString(), u"Fiesta"_s);
    QCOMPARE(list.index(0).data(Allocation::EndedRole).toBool(), false);

    // The spies are made after the delivery, so the signals it sends do not count.
    QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&list, &QAbstractItemModel::dataChanged);
    // Runs the event loop for up to 5 seconds. Nothing is delivered meanwhile, so the list has to
    // notice the passing of midnight by itself.
    QTRY_COMPARE_WITH_TIMEOUT(list.index(0).data(Allocation::EventNameRole).toString(), u"Retreat"_s, 5000);
    QCOMPARE(list.index(1).data(Allocation::EventNameRole).toString(), u"Fiesta"_s);
    QCOMPARE(list.index(1).data(Allocation::EndedRole).toBool(), true);
    QCOMPARE(list.index(0).data(Allocation::EndedRole).toBool(), false);
    // A reset would make a view drop and rebuild its cards; the change has to arrive as a move.
    QVERIFY(resets.isEmpty());
    // The third argument of dataChanged is the list of changed roles. At least one signal must
    // name EndedRole: an empty list, which in Qt means that all roles may have changed, would not
    // satisfy this check.
    const bool markRedrawn = std::any_of(changes.cbegin(), changes.cend(), [](const QList<QVariant> &signal) {
        return signal.at(2).value<QList<int>>().contains(Allocation::EndedRole);
    });
    QVERIFY(markRedrawn);
}

void AppAllocationModelTest::allocateIsEnabled_data()
{
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("typed"); // empty: nothing typed
    QTest::addColumn<qint64>("available");
    QTest::addColumn<bool>("enabled");
    // Separate from `enabled`, since a quantity above the stock is reported for an unchecked item
    // as well.
    QTest::addColumn<bool>("exceeds");

    QTest::newRow("nothing checked") << false << u"3"_s << qint64(10) << false << false;
    // A null string here: the test then sets no quantity at all, which differs from setting 0 as
    // in the next row.
    QTest::newRow("checked, no quantity") << true << QString() << qint64(10) << false << false;
    QTest::newRow("checked, zero") << true << u"0"_s << qint64(10) << false << false;
    QTest::newRow("checked, negative") << true << u"-2"_s << qint64(10) << false << false;
    QTest::newRow("checked, not a number") << true << u"two"_s << qint64(10) << false << false;
    // Decimals are refused and not cut off; 1.5 does not become 1.
    QTest::newRow("checked, decimals") << true << u"1.5"_s << qint64(10) << false << false;
    QTest::newRow("checked, within stock") << true << u"3"_s << qint64(10) << true << false;
    // Spaces around the number are ignored by parseWholeNumber.
    QTest::newRow("checked, spaces around") << true << u" 3 "_s << qint64(10) << true << false;
    // The limit is inclusive: 10 of 10 may be allocated, while 11 in the next row exceeds.
    QTest::newRow("checked, all the stock") << true << u"10"_s << qint64(10) << true << false;
    QTest::newRow("checked, one more than the stock") << true << u"11"_s << qint64(10) << false << true;
    QTest::newRow("unchecked, more than the stock") << false << u"11"_s << qint64(10) << false << true;
    // With a stock of 0 even the smallest valid quantity exceeds, so an item that is out of stock
    // cannot be allocated.
    QTest::newRow("out of stock, checked") << true << u"1"_s << qint64(0) << false << true;
}

void AppAllocationModelTest::allocateIsEnabled()
{
    QFETCH(bool, checked);
    QFETCH(QString, typed);
    QFETCH(qint64, available);
    QFETCH(bool, enabled);
    QFETCH(bool, exceeds);
    // Text that is no whole number is stored as quantity 0 through value_or(0), so "two" and "1.5"
    // end up like a typed "0".
    const qint64 id = 7;
    AllocationSelection selection;
    // Typed before checking: a quantity typed for an unchecked item counts once it is checked.
    if (!typed.isNull())
        selection.setQuantity(id, parseWholeNumber(typed).value_or(0));
    selection.setChecked(id, checked);
    // Item 8 is in stock but never checked, and must not affect the answer in either direction.
    QCOMPARE(selection.canAllocate({{id, available}, {8, 5}}), enabled);
    QCOMPARE(selection.exceeds(id, available), exceeds);
}

void AppAllocationModelTest::selectionOutlivesAFreshInventory()
{
    AllocationSelection selection;
    // 3 is checked before 1 so that checking order and order by id give different lists.
    selection.setChecked(3, true);
    selection.setQuantity(3, 2);
    selection.setChecked(1, true);
    selection.setQuantity(1, 4);
    QCOMPARE(selection.checked(), (QList<qint64>{3, 1})); // checking order

    // Stock of 3 changed elsewhere: same ids, so the selection holds; 3 now exceeds its stock.
    QVERIFY(selection.canAllocate({{1, 10}, {3, 5}}));
    // Two of item 3 are wanted and one is left. Item 1 still fits, 4 of 10, but a single item over
    // its stock blocks the whole allocation.
    QVERIFY(!selection.canAllocate({{1, 10}, {3, 1}}));

    // Item 3 deleted elsewhere: it leaves the selection, with its quantity.
    selection.keepOnly({1});
    QCOMPARE(selection.checked(), (QList<qint64>{1}));
    // The quantity is absent, not 0.
    QVERIFY(!selection.quantity(3));
    // Item 3 no longer holds the allocation back, although the inventory does not list it any
    // more.
    QVERIFY(selection.canAllocate({{1, 10}}));

    // Clearing a check box forgets the quantity: checking again waits for a new one.
    selection.setChecked(1, false);
    selection.setChecked(1, true);
    // Had the old quantity of 4 survived the unchecking, this would be allowed, as 4 is within 10.
    QVERIFY(!selection.canAllocate({{1, 10}}));
}

void AppAllocationModelTest::validationAtThePress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<bool>("dated");
    QTest::addColumn<QString>("nameError");
    QTest::addColumn<QString>("amountError");
    QTest::addColumn<QString>("dateError");

    const QString noName = u"Event Name is required"_s, noAmount = u"Amount Needed is required"_s,
                  noDate = u"Event Date is required"_s;
    QTest::newRow("all given") << u"Fiesta"_s << u"1500"_s << true << QString() << QString() << QString();
    // The name is tested for being empty without trimming, so two spaces pass.
    QTest::newRow("name of spaces passes")
        << u"  "_s << u"1500"_s << true << QString() << QString() << QString();
    QTest::newRow("no name") << QString() << u"1500"_s << true << noName << QString() << QString();
    // Zero gets the same message as a missing amount, while a negative one in the next row has its
    // own.
    QTest::newRow("amount zero") << u"Fiesta"_s << u"0"_s << true << QString() << noAmount << QString();
    QTest::newRow("amount negative") << u"Fiesta"_s << u"-500"_s << true << QString()
                                     << u"Enter an amount above 0"_s << QString();
    // The largest accepted amount is 9999999999, ten digits; one more, in the next row, is too
    // large.
    QTest::newRow("amount at its column's limit")
        << u"Fiesta"_s << u"9999999999"_s << true << QString() << QString() << QString();
    QTest::newRow("amount past its column's limit")
        << u"Fiesta"_s << u"10000000000"_s << true << QString() << u"Amount is too large"_s << QString();
    // Twenty digits do not fit a qint64. The overflow has to be told apart from text that is no
    // number, or the user would read that the amount is missing.
    QTest::newRow("amount beyond 64 bits") << u"Fiesta"_s << u"99999999999999999999"_s << true << QString()
                                           << u"Amount is too large"_s << QString();
    // A grouping comma makes the text unreadable as a whole number, and it is treated as if
    // nothing had been given.
    QTest::newRow("amount with separator")
        << u"Fiesta"_s << u"1,000"_s << true << QString() << noAmount << QString();
    QTest::newRow("amount with decimals")
        << u"Fiesta"_s << u"1000.50"_s << true << QString() << noAmount << QString();
    QTest::newRow("no date") << u"Fiesta"_s << u"1500"_s << false << QString() << QString() << noDate;
    // All three errors appear from one press; validate() does not stop at the first.
    QTest::newRow("nothing given") << QString() << QString() << false << noName << noAmount << noDate;
}

void AppAllocationModelTest::validationAtThePress()
{
    QFETCH(QString, name);
    QFETCH(QString, amount);
    QFETCH(bool, dated);
    QFETCH(QString, nameError);
    QFETCH(QString, amountError);
    QFETCH(QString, dateError);
    AllocationFormState form;
    form.eventName()->setText(name);
    form.amount()->setText(amount);
    // The form's own first date is used, because pickDate ignores a day outside the range and the
    // row would then count as undated.
    if (dated)
        form.pickDate(form.firstDate().year(), form.firstDate().month(), form.firstDate().day());

    // Called before the error texts are read, because it is what sets them. It returns true
    // exactly when the row expects none of the three.
    QCOMPARE(form.validate(), nameError.isEmpty() && amountError.isEmpty() && dateError.isEmpty());
    QCOMPARE(form.eventName()->errorText(), nameError);
    QCOMPARE(form.amount()->errorText(), amountError);
    QCOMPARE(form.dateError(), dateError);

    // Typing does not clear an error; the next press decides again.
    form.eventName()->setText(u"Fiesta"_s);
    // In the row without a name the field now holds "Fiesta", yet still shows the error of the
    // last press.
    QCOMPARE(form.eventName()->errorText(), nameError);
}

void AppAllocationModelTest::datePickerRange_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("selectable");

    const QDate today = QDate::currentDate();
    // The last day allowed, itself included: with a current date of 15 June 2025 it is 1 January
    // 2030, and 2 January is refused.
    const QDate last(today.year() + 5, 1, 1);
    // The range starts today, so the day before is the nearest one refused.
    QTest::newRow("yesterday") << today.addDays(-1) << false;
    QTest::newRow("today") << today << true;
    QTest::newRow("next month") << today.addMonths(1) << true;
    QTest::newRow("1 January five years ahead") << last << true;
    QTest::newRow("the day after it") << last.addDays(1) << false;
}

void AppAllocationModelTest::datePickerRange()
{
    QFETCH(QDate, day);
    QFETCH(bool, selectable);
    AllocationFormState form;
    // Asks first, then picks the same day, so that the picker's answer and what pickDate accepts
    // cannot drift apart.
    QCOMPARE(form.isSelectable(day.year(), day.month(), day.day()), selectable);
    form.pickDate(day.year(), day.month(), day.day());
    // A refused day leaves the date of a new form invalid; it is not moved to the nearest allowed
    // day.
    QCOMPARE(form.eventDate().isValid(), selectable);
    // The label writes day, month and year without leading zeros, so 5 March 2030 reads "Event
    // Date: 5/3/2030". Without a date it keeps its prompt.
    if (selectable)
        QCOMPARE(form.eventDateLabel(),
                 u"Event Date: %1/%2/%3"_s.arg(day.day()).arg(day.month()).arg(day.year()));
    else
        QCOMPARE(form.eventDateLabel(), u"Select Event Date"_s);
}

QTEST_MAIN(AppAllocationModelTest)
#include "app_allocation_model_test.moc"
