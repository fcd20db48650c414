// The Post record as rows make it, and the live list model that keeps a view's rows in step with a
// table stream: each delivery as row inserts, moves, updates and removals, never a reset.

#include "live_list_model.h"
#include "post.h"
#include "realtime/row_set.h"
#include "record_json.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>
#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;
using Supabase::RowChange;
using Supabase::RowSet;

// Checks how table rows become Post records, and how a live list follows a stream of such rows.
// The parsing tests feed JSON objects through Post::fromJson() and back through toJson(), with
// dates shown as UTC days. The list tests apply changes to a RowSet, hand its rows and the
// resulting RowChange to the model, and compare the two. They also cover a row that cannot be
// parsed and the life of an error text. The stream is built by hand, so neither a window nor a
// server is needed.
class AppPostModelTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fromJson_data();
    void fromJson();
    void toJsonGivesTheRowBack_data();
    void toJsonGivesTheRowBack();
    void deliveriesBecomeRowChanges_data();
    void deliveriesBecomeRowChanges();
    void aRowThatCannotBeAPostKeepsThePreviousList();
    void errorsShowUntilTheNextDelivery();
};

namespace {

// The null picture is valid, since only a missing image_url key is refused. The id serves the row
// set and the model as primary key; Post parses without it.
QJsonObject row(int id, const QString &createdAt, const QString &caption = u"Mass at nine"_s)
{
    return {{u"id"_s, id},
            {u"caption"_s, caption},
            {u"image_url"_s, QJsonValue::Null},
            {u"fname"_s, u"Ana Cruz"_s},
            {u"created_at"_s, createdAt},
            {u"user_id"_s, u"0b5f6c3e-0000-4000-8000-000000000001"_s}};
}

QString day(int d)
{
    // Pads the day to two digits, so day(9) gives "2025-03-09T10:00:00" and the text is a valid
    // date that also sorts by time.
    return u"2025-03-%1T10:00:00"_s.arg(d, 2, 10, QChar(u'0'));
}

} // namespace

// One step of a table's life as the stream sees it.
struct Step {
    // The kind selects which RowSet method the test calls. Upsert and Remove read only the first
    // of the rows, so the list must not be empty for them.
    enum Kind { Reset, Upsert, Remove } kind;
    QList<QJsonObject> rows; // Reset: the fetched list; Upsert, Remove: the one row
};
Q_DECLARE_METATYPE(Step)

void AppPostModelTest::initTestCase()
{
    // Far from UTC, so that a time moved into the local zone would show another day.
    qputenv("TZ", "Pacific/Kiritimati");
    // Makes the C library read the new zone at once, before a date is converted. At UTC+14, 23:30
    // UTC on March 5 is 13:30 on March 6, so a conversion to local time would change the expected
    // day.
    tzset();
}

void AppPostModelTest::fromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // a fragment of the console line; empty: the row parses
    // The day in UTC, or the day as written when the time has no offset. Rows that expect an error
    // leave this and the next column at empty values, which are not compared.
    QTest::addColumn<QString>("shownDate");
    QTest::addColumn<bool>("hasPicture");

    QTest::newRow("plain")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-03-05T10:00:00"})"_ba
        << QString() << u"March 5, 2025"_s << true;
    QTest::newRow("extra columns ignored")
        << R"({"id":7,"user_id":null,"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-03-05T10:00:00","x":[1]})"_ba
        << QString() << u"March 5, 2025"_s << true;
    QTest::newRow("null picture shown without it")
        << R"({"caption":"Mass","image_url":null,"fname":"Ana","created_at":"2025-03-05T10:00:00"})"_ba
        << QString() << u"March 5, 2025"_s << false;
    QTest::newRow("23:30 without offset")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-03-05T23:30:00"})"_ba
        << QString() << u"March 5, 2025"_s << true;
    QTest::newRow("23:30 with zero offset")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-03-05T23:30:00+00:00"})"_ba
        << QString() << u"March 5, 2025"_s << true;
    QTest::newRow("23:30 Z with microseconds")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-03-05T23:30:00.123456Z"})"_ba
        << QString() << u"March 5, 2025"_s << true;
    // 01:30 at +08:00 is 17:30 UTC on the day before, hence March 4.
    QTest::newRow("offset east shows the UTC day before")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-03-05T01:30:00+08:00"})"_ba
        << QString() << u"March 4, 2025"_s << true;
    // 22:00 at -0500 is 03:00 UTC on the next day, which here also changes the month and the year.
    // The offset is accepted without a colon.
    QTest::newRow("offset west shows the UTC day after")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-12-31T22:00:00-0500"})"_ba
        << QString() << u"January 1, 2026"_s << true;
    QTest::newRow("as the database writes it")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2024-05-01T08:15:30.5"})"_ba
        << QString() << u"May 1, 2024"_s << true;
    // An empty caption is a value and parses; only a missing key, a null or another type is
    // refused.
    QTest::newRow("empty caption")
        << R"({"caption":"","image_url":"u","fname":"Ana","created_at":"2025-03-05T10:00:00"})"_ba
        << QString() << u"March 5, 2025"_s << true;

    QTest::newRow("missing caption")
        << R"({"image_url":"u","fname":"Ana","created_at":"2025-03-05T10:00:00"})"_ba << u"caption"_s
        << QString() << false;
    QTest::newRow("null caption")
        << R"({"caption":null,"image_url":"u","fname":"Ana","created_at":"2025-03-05T10:00:00"})"_ba
        << u"caption"_s << QString() << false;
    // A null picture is allowed, but the key itself must be there. A row without the column is
    // treated as malformed, not as a post without a picture.
    QTest::newRow("missing picture key")
        << R"({"caption":"Mass","fname":"Ana","created_at":"2025-03-05T10:00:00"})"_ba << u"image_url"_s
        << QString() << false;
    QTest::newRow("null author")
        << R"({"caption":"Mass","image_url":"u","fname":null,"created_at":"2025-03-05T10:00:00"})"_ba
        << u"fname"_s << QString() << false;
    // A number is not turned into text: a column of the wrong type is an error.
    QTest::newRow("number caption")
        << R"({"caption":5,"image_url":"u","fname":"Ana","created_at":"2025-03-05T10:00:00"})"_ba
        << u"caption"_s << QString() << false;
    QTest::newRow("bad date")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"yesterday"})"_ba
        << u"created_at"_s << QString() << false;
    // February 30 must be refused, not carried over into March.
    QTest::newRow("impossible day")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-02-30T10:00:00"})"_ba
        << u"created_at"_s << QString() << false;
    QTest::newRow("null date") << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":null})"_ba
                               << u"created_at"_s << QString() << false;
}

void AppPostModelTest::fromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QFETCH(QString, shownDate);
    QFETCH(bool, hasPicture);
    const QJsonObject object = QJsonDocument::fromJson(json).object();

    if (!error.isEmpty()) {
        // The warning has to be announced before the call that prints it. Both halves are
        // required: the console line naming the field, and the exception for the caller.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Error parsing Post from JSON: .*"_s + error));
        QVERIFY_THROWS_EXCEPTION(ParseError, Post::fromJson(object));
        return;
    }
    const Post post = Post::fromJson(object);
    QCOMPARE(post.caption, object.value(u"caption"_s).toString());
    QCOMPARE(post.fname, u"Ana"_s);
    QCOMPARE(post.shownDate(), shownDate);
    QCOMPARE(post.hasPicture(), hasPicture);
}

void AppPostModelTest::toJsonGivesTheRowBack_data()
{
    QTest::addColumn<QByteArray>("json");

    // Rows here hold just the four columns a Post is made from, because the comparison covers the
    // whole object. The time must come back with its milliseconds and its own zone form: none, Z
    // or +08:00.
    QTest::newRow("local time, picture")
        << R"({"caption":"Mass","image_url":"https://x/p.jpg","fname":"Ana","created_at":"2025-03-05T23:30:00.250"})"_ba;
    QTest::newRow("UTC, no picture")
        << R"({"caption":" ","image_url":null,"fname":"Ana","created_at":"2025-03-05T23:30:00.000Z"})"_ba;
    QTest::newRow("offset")
        << R"({"caption":"Mass","image_url":"u","fname":"Ana","created_at":"2025-03-05T01:30:00.000+08:00"})"_ba;
}

void AppPostModelTest::toJsonGivesTheRowBack()
{
    QFETCH(QByteArray, json);
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    QCOMPARE(Post::fromJson(object).toJson(), object);
}

void AppPostModelTest::deliveriesBecomeRowChanges_data()
{
    QTest::addColumn<QList<Step>>("steps");

    // Listed oldest first, while the stream sorts newest first, so the model shows them as 3, 2,
    // 1.
    const QList<QJsonObject> three = {row(1, day(1)), row(2, day(2)), row(3, day(3))};
    QTest::newRow("first list") << QList<Step>{{Step::Reset, three}};
    QTest::newRow("empty first list") << QList<Step>{{Step::Reset, {}}};
    // Day 9 goes above all the others, the second post of day 2 lands beside the first, and the
    // one from February goes to the end.
    QTest::newRow("insert at top, middle, bottom")
        << QList<Step>{{Step::Reset, three},
                       {Step::Upsert, {row(4, day(9))}},
                       {Step::Upsert, {row(5, day(2))}},
                       {Step::Upsert, {row(6, u"2025-02-01T00:00:00"_s)}}};
    QTest::newRow("caption edited in place")
        << QList<Step>{{Step::Reset, three}, {Step::Upsert, {row(2, day(2), u"Mass moved"_s)}}};
    // Post 1 starts at the bottom, rises to the top with day 8, and sinks back to the bottom with
    // a date in 2024.
    QTest::newRow("date changed moves the post")
        << QList<Step>{{Step::Reset, three},
                       {Step::Upsert, {row(1, day(8))}},
                       {Step::Upsert, {row(1, u"2024-01-01T00:00:00"_s)}}};
    // Takes the middle row, then the top one, then the last one left, ending with an empty list.
    QTest::newRow("removals") << QList<Step>{{Step::Reset, three},
                                             {Step::Remove, {row(2, day(2))}},
                                             {Step::Remove, {row(3, day(3))}},
                                             {Step::Remove, {row(1, day(1))}}};
    // The list goes from 5, 4, 3, 2, 1 to 7, 1, 5 and then the two posts of day 2. One delivery
    // thus has to remove 3 and 4, insert 7 and 6, move 1 and update 2.
    QTest::newRow("refetch after reconnect: some gone, some new, one edited, one moved") << QList<Step>{
        {Step::Reset, {row(1, day(1)), row(2, day(2)), row(3, day(3)), row(4, day(4)), row(5, day(5))}},
        {Step::Reset,
         {row(7, day(7)), row(1, day(6)), row(2, day(2), u"Edited"_s), row(6, day(2)), row(5, day(5))}}};
    QTest::newRow("refetch to nothing") << QList<Step>{{Step::Reset, three}, {Step::Reset, {}}};
}

void AppPostModelTest::deliveriesBecomeRowChanges()
{
    QFETCH(QList<Step>, steps);
    // Rows are identified by id and sorted by created_at; false asks for descending order, so the
    // newest post is row 0.
    RowSet stream({u"id"_s}, u"created_at"_s, false);
    LiveList<Post> model;
    // The key lets the model recognise a post from one delivery to the next. Without it an edited
    // post could not be told from a removed one and a new one.
    model.setPrimaryKey({u"id"_s});
    // Follows the model's signals and fails the test when they disagree with its contents, such as
    // a row count that changes without an announced insert.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
    // A layout change is watched as well as a reset, since either could rearrange the list without
    // naming the rows that moved.
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutAboutToBeChanged);
    QVERIFY(!model.delivered());

    for (const Step &step : steps) {
        RowChange change;
        switch (step.kind) {
        case Step::Reset:
            change = stream.reset(step.rows);
            break;
        case Step::Upsert:
            change = stream.upsert(step.rows.constFirst());
            break;
        case Step::Remove:
            change = stream.remove(step.rows.constFirst());
            break;
        }
        // The change has already been applied to the stream, so rows() holds the state after the
        // step, and the model must arrive at exactly that list.
        model.deliver(stream.rows(), change);

        // Checked after an empty list too: having received nothing yet and having received an
        // empty table are different states.
        QVERIFY(model.delivered());
        QCOMPARE(model.rowCount(), stream.rows().size());
        QCOMPARE(model.count(), stream.rows().size());
        // The whole list is compared after each step, so a row misplaced halfway is caught even if
        // a later step would put it right.
        for (int i = 0; i < stream.rows().size(); ++i) {
            const Post expected = Post::fromJson(stream.rows().at(i));
            const QModelIndex at = model.index(i);
            QCOMPARE(at.data(Post::CaptionRole).toString(), expected.caption);
            QCOMPARE(at.data(Post::ShownDateRole).toString(), expected.shownDate());
        }
    }
    QCOMPARE(resets.size(), 0);
    QCOMPARE(layouts.size(), 0);
}

void AppPostModelTest::aRowThatCannotBeAPostKeepsThePreviousList()
{
    QTest::failOnWarning(QRegularExpression(u".*"_s)); // one console line per refused list
    RowSet stream({u"id"_s}, u"created_at"_s, false);
    LiveList<Post> model;
    model.setPrimaryKey({u"id"_s});
    model.deliver(stream.rows(), stream.reset({row(1, day(1)), row(2, day(2))}));

    // A null author cannot be parsed, so the stream accepts this row while the model refuses the
    // list that contains it.
    QJsonObject broken = row(3, day(3));
    broken.insert(u"fname"_s, QJsonValue::Null);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error parsing Post from JSON: "_s));
    RowChange change = stream.upsert(broken);
    model.deliver(stream.rows(), change);
    // Had the broken row been let in, it would now be on top with March 3. Two rows headed by
    // March 2 show that the old list is untouched.
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.index(0).data(Post::ShownDateRole).toString(), u"March 2, 2025"_s);

    // While the broken row is in the table, every list with it is refused as a whole.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error parsing Post from JSON: "_s));
    // This post is sound in itself, but the stream still holds the broken one, so the model falls
    // a second change behind.
    change = stream.upsert(row(4, day(4)));
    model.deliver(stream.rows(), change);
    QCOMPARE(model.rowCount(), 2);

    // Mended, the next list is shown, joined row by row to what was there.
    QSignalSpy resets(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    // The change speaks only of post 3, while the model has missed post 4 as well. It therefore
    // has to be brought from 2, 1 to 4, 3, 2, 1 by the full rows, not by this change alone.
    change = stream.upsert(row(3, day(3), u"Mended"_s));
    model.deliver(stream.rows(), change);
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.index(1).data(Post::CaptionRole).toString(), u"Mended"_s);
    QCOMPARE(resets.size(), 0);
    QCOMPARE(inserts.size(), 1); // the two new posts, one run at the top
}

void AppPostModelTest::errorsShowUntilTheNextDelivery()
{
    RowSet stream({u"id"_s}, u"created_at"_s, false);
    LiveList<Post> model;
    model.setPrimaryKey({u"id"_s});
    model.reportError(u"connection lost"_s);
    QCOMPARE(model.errorText(), QString()); // before the first list the screen reports set-up failures

    model.deliver(stream.rows(), stream.reset({row(1, day(1))}));
    // After a delivery the error text is kept, but the rows stay: a lost connection does not empty
    // the list.
    model.reportError(u"connection lost"_s);
    QCOMPARE(model.errorText(), u"connection lost"_s);
    QCOMPARE(model.rowCount(), 1);

    // A successful delivery is the sign that the stream works again, so it clears the error
    // without a separate call.
    model.deliver(stream.rows(), stream.reset({row(1, day(1)), row(2, day(2))}));
    QCOMPARE(model.errorText(), QString());
    QCOMPARE(model.rowCount(), 2);
}

// A list model needs no window, so a core application is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(AppPostModelTest)
#include "app_post_model_test.moc"
