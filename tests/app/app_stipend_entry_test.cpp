// What the stipend administration screen makes of a typed amount and of a `profiles` row.

#include "record_json.h"
#include "stipend_entry.h"

#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

// Checks two pure conversions, typed text to an amount and a JSON row to a StipendEntry, so it
// needs neither a window nor a backend. Both tests are table-driven: the data function lists the
// inputs with their expected results, and the test function of the same name runs once per row.
// Refusal takes two forms: the amount parser returns no value, while the row parser logs a warning
// and throws ParseError.
class AppStipendEntryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void amountParsing_data();
    void amountParsing();
    void fromJson_data();
    void fromJson();
};

void AppStipendEntryTest::amountParsing_data()
{
    QTest::addColumn<QString>("typed");
    // Zero can stand for "refused" because a typed zero is itself refused, so no accepted amount
    // is lost behind the marker.
    QTest::addColumn<qint64>("amount"); // 0: refused

    QTest::newRow("zero") << u"0"_s << qint64(0);
    QTest::newRow("negative") << u"-5"_s << qint64(0);
    QTest::newRow("fraction") << u"12.5"_s << qint64(0);
    QTest::newRow("letters") << u"abc"_s << qint64(0);
    QTest::newRow("empty") << u""_s << qint64(0);
    QTest::newRow("spaces around") << u" 100 "_s << qint64(100);
    QTest::newRow("plus sign") << u"+7"_s << qint64(7);
    // One leading plus is allowed, but digits must follow it directly: "+7" gives 7, while "+" and
    // "+-7" are refused.
    QTest::newRow("sign alone") << u"+"_s << qint64(0);
    QTest::newRow("two signs") << u"+-7"_s << qint64(0);
    QTest::newRow("space inside") << u"1 000"_s << qint64(0);
    QTest::newRow("thousands separator") << u"1,000"_s << qint64(0);
    QTest::newRow("other digits") << u"\u0661\u0662"_s << qint64(0);
    // Twenty digits do not fit in a qint64. The value must be refused and not wrapped or clipped;
    // the next row is the largest one that still fits.
    QTest::newRow("too large") << u"99999999999999999999"_s << qint64(0);
    QTest::newRow("largest") << u"9223372036854775807"_s << qint64(9223372036854775807);
}

void AppStipendEntryTest::amountParsing()
{
    QFETCH(QString, typed);
    QFETCH(qint64, amount);
    QCOMPARE(StipendAmount::parse(typed).value_or(0), amount);
}

void AppStipendEntryTest::fromJson_data()
{
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("shownName");
    QTest::addColumn<QString>("shownStipend");
    QTest::addColumn<bool>("listed");

    const QByteArray id = R"("id":"4f1c9a52-0d5e-4c1e-9b8a-1d2e3f4a5b6c")";
    // Puts the shared id in front of the given fields and adds the braces, so a row only spells
    // out what it is about.
    const auto row = [&](const char *rest) -> QByteArray { return "{" + id + "," + QByteArray(rest) + "}"; };
    QTest::newRow("staff with a stipend")
        << row(R"("full_name":"Jose Reyes","avatar_url":"u","stipends":1500,"permission":"granted")") << true
        << u"Jose Reyes"_s << u"1500"_s << true;
    QTest::newRow("another permission value")
        << row(R"("full_name":"Ana Cruz","avatar_url":null,"stipends":0,"permission":"pending")") << true
        << u"Ana Cruz"_s << u"0"_s << true;
    QTest::newRow("no stipend yet")
        << row(R"("full_name":"Ana Cruz","avatar_url":null,"stipends":null,"permission":"granted")") << true
        << u"Ana Cruz"_s << u"0"_s << true;
    QTest::newRow("no name")
        << row(R"("full_name":null,"avatar_url":null,"stipends":20,"permission":"granted")") << true
        << u"(no name)"_s << u"20"_s << true;
    QTest::newRow("no permission")
        << row(R"("full_name":"Maria Santos","avatar_url":null,"stipends":null,"permission":null)") << true
        << u"Maria Santos"_s << u"0"_s << false;
    // Any text in the permission column lists the member, "pending" as much as "granted"; null and
    // the empty string do not.
    QTest::newRow("empty permission")
        << row(R"("full_name":"Maria Santos","avatar_url":null,"stipends":null,"permission":"")") << true
        << u"Maria Santos"_s << u"0"_s << false;
    // A null stipend is read as 0, but a number with a fraction or a number in quotes makes the
    // whole row fail.
    QTest::newRow("stipend not whole")
        << row(R"("full_name":"Ana Cruz","avatar_url":null,"stipends":2.5,"permission":"granted")") << false
        << QString() << QString() << false;
    QTest::newRow("stipend as text")
        << row(R"("full_name":"Ana Cruz","avatar_url":null,"stipends":"25","permission":"granted")") << false
        << QString() << QString() << false;
}

void AppStipendEntryTest::fromJson()
{
    QFETCH(QByteArray, row);
    QFETCH(bool, parses);
    QFETCH(QString, shownName);
    QFETCH(QString, shownStipend);
    QFETCH(bool, listed);

    const QJsonObject json = QJsonDocument::fromJson(row).object();
    // A typing mistake in a test row would parse to an empty object; stopping here keeps that from
    // passing as an expected ParseError.
    QVERIFY(!json.isEmpty());
    if (!parses) {
        // The pattern names the field, so the row has to fail because of its stipend and not
        // because of another column.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^Error parsing StipendEntry from JSON: stipends"_s));
        QVERIFY_THROWS_EXCEPTION(ParseError, StipendEntry::fromJson(json));
        return;
    }
    const StipendEntry entry = StipendEntry::fromJson(json);
    QCOMPARE(entry.data(StipendEntry::FullNameRole).toString(), shownName);
    QCOMPARE(entry.data(StipendEntry::StipendRole).toString(), shownStipend);
    QCOMPARE(entry.data(StipendEntry::ListedRole).toBool(), listed);
}

QTEST_GUILESS_MAIN(AppStipendEntryTest)
#include "app_stipend_entry_test.moc"
