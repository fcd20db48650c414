// The church funds screen and the funds update, through the real window against a real backend:
// who gets the "ADMIN" button, what the update adds, and what it refuses or reports.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "message_bar.h"
#include "money.h"
#include "navigator.h"
#include "profile_gate.h"
#include "test_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

// Drives the funds screen and its update screen with typed text and clicks, then compares what the
// label shows with the stored total and with the ledger rows of the signed-in user. The tests
// share one window, but each run signs in a new user, so that user's ledger starts empty while the
// window still remembers messages from earlier runs. The total belongs to no user, so a run sets
// it through the backend's admin command before opening a screen, and the expected sums start from
// that figure. An accepted addition closes the update screen before its outcome is known, whereas
// a correction leaves it open and reports there.
class AppFundsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    // Qt Test pairs a test with the slot of the same name plus "_data" and runs it once for each
    // row added there, so the two names must change together.
    void adminButtonFollowsTheMarks_data();
    void adminButtonFollowsTheMarks();
    void validAmountIsAddedOnceAfterTheScreenCloses_data();
    void validAmountIsAddedOnceAfterTheScreenCloses();
    void invalidAmountIsRefused_data();
    void invalidAmountIsRefused();
    void failedAdditionIsReportedAfterTheScreenCloses();
    void totalFollowsEveryAddition_data();
    void totalFollowsEveryAddition();
    void correctionSetsTheTotalWithItsReason_data();
    void correctionSetsTheTotalWithItsReason();
    void correctionIsRefused_data();
    void correctionIsRefused();

private:
    void openUpdateScreen();
    qint64 storedTotal() const;
    QJsonArray ledgerOf(const QString &userId) const;
    // Reads the current "text" property of a named item, which serves for labels and input fields
    // alike. The item must exist, as the result of find() is used without a check.
    QString label(const QString &objectName) const
    {
        return m_app->find(objectName)->property("text").toString();
    }
    // Created once in initTestCase() and kept for all runs, so whatever the window gathers, such
    // as its shown messages, carries over from one row to the next. It stays null when the fixture
    // is absent.
    std::unique_ptr<AppWindow> m_app;
};

void AppFundsTest::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so no test goes on to use the window that
    // was never created.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
}

void AppFundsTest::init()
{
    // Qt Test drops these patterns when a test function ends, which is why they are set again here
    // and not once in initTestCase(). A warning that begins with "qrc:/", as those from the QML
    // files do, then fails the running test.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

// Needs a signed-in user and a total that is already set. The update screen is pushed over the
// funds screen, giving a depth of 2, so that closing it has a funds screen to return to.
void AppFundsTest::openUpdateScreen()
{
    Navigator::instance()->clearAndOpenNamed(u"/funds"_s);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    Navigator::instance()->push(u"UpdateFunds"_s);
    QVERIFY(m_app->waitForScreen(u"UpdateFunds"_s));
    // The screen is current before its data has arrived. Waiting for isLoading to drop lets
    // callers read the total straight away and type into a page that has finished loading.
    QVERIFY(AppWindow::waitUntil([&] {
        return !m_app->currentPage()
                    ->property("pageState")
                    .value<QObject *>()
                    ->property("isLoading")
                    .toBool();
    }));
}

// Asks the database directly, so the answer doesn't depend on what a screen shows. A missing or
// non-integer value would come back as 0 from toInteger().
qint64 AppFundsTest::storedTotal() const
{
    const QJsonObject row = TestBackend::wait(client().from(u"funds"_s).select(u"total_funds"_s).single());
    return row.value(u"total_funds"_s).toInteger();
}

// Filters by actor, which leaves out entries made by other users. With a new user for each run,
// the size of the result is the number of writes that run made.
QJsonArray AppFundsTest::ledgerOf(const QString &userId) const
{
    return TestBackend::wait(
        client().from(u"church_funds_ledger"_s).select(u"*"_s).eq(u"actor"_s, userId).execute());
}

void AppFundsTest::adminButtonFollowsTheMarks_data()
{
    // The two marks are independent: permission decides the end drawer's button, admin decides the
    // ADMIN button. The second row has only the admin mark and so expects false and true; the last
    // shows that "Admin" doesn't count as "admin".
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<bool>("endDrawer");
    QTest::addColumn<bool>("adminButton");

    QTest::newRow("staff without the administrator mark")
        << R"({"permission":"granted","admin":null})"_ba << true << false;
    QTest::newRow("administrator without permission")
        << R"({"permission":null,"admin":"admin"})"_ba << false << true;
    QTest::newRow("administrator with permission")
        << R"({"permission":"granted","admin":"admin"})"_ba << true << true;
    QTest::newRow("mark in other letter case")
        << R"({"permission":"granted","admin":"Admin"})"_ba << true << false;
}

void AppFundsTest::adminButtonFollowsTheMarks()
{
    QFETCH(QByteArray, columns);
    QFETCH(bool, endDrawer);
    QFETCH(bool, adminButton);
    m_app->signInNew({.columns = profileColumns(columns)});
    TestBackend::admin({u"funds"_s, u"set"_s, u"1234567"_s});

    Navigator::instance()->clearAndOpenNamed(u"/funds"_s);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    // The buttons depend on the loaded profile. Without this wait a row expecting a hidden button
    // could pass merely because the marks had not arrived yet.
    QVERIFY(m_app->waitForSettled());
    QVERIFY(AppWindow::waitUntil([&] { return label(u"totalFunds"_s) == u"₱ 1,234,567"_s; }));
    QCOMPARE(label(u"totalFundsHeading"_s), u"Total Funds"_s);
    QCOMPARE(m_app->find(u"endMenuButton"_s)->isVisible(), endDrawer);
    QCOMPARE(m_app->find(u"adminButton"_s)->isVisible(), adminButton);
    if (adminButton) {
        QCOMPARE(label(u"adminButton"_s), u"ADMIN"_s);
        m_app->click(u"adminButton"_s);
        QVERIFY(m_app->waitForScreen(u"AdminPanel"_s));
        QCOMPARE(m_app->depth(), 2); // on top of the funds screen
    }
}

void AppFundsTest::validAmountIsAddedOnceAfterTheScreenCloses_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<qint64>("added");

    // Surrounding spaces and a leading plus are accepted as part of a whole number: "  250 " adds
    // 250 and takes the total from 1000 to 1250, "+75" takes it to 1075.
    QTest::newRow("plain") << u"500"_s << qint64(500);
    QTest::newRow("spaces around") << u"  250 "_s << qint64(250);
    QTest::newRow("leading plus") << u"+75"_s << qint64(75);
}

void AppFundsTest::validAmountIsAddedOnceAfterTheScreenCloses()
{
    QFETCH(QString, typed);
    QFETCH(qint64, added);
    const QString userId = m_app->signInNew({.role = Role::Administrator}).userId;
    // Set before the screen opens, so the first figure loaded is already the known start.
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    openUpdateScreen();
    QCOMPARE(label(u"totalFunds"_s), u"₱ 1,000"_s);

    m_app->type(u"amount"_s, typed);
    m_app->click(u"updateButton"_s);
    // The screen closes at once; the addition goes on without it.
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    // The write finishes some time after the click, so the ledger is polled until its entry
    // appears. Reading it once here could still find it empty.
    QVERIFY(AppWindow::waitUntil([&] { return ledgerOf(userId).size() == 1; }));
    QTest::qWait(300); // a second write would have arrived by now
    const QJsonArray ledger = ledgerOf(userId);
    QCOMPARE(ledger.size(), 1);
    QCOMPARE(ledger.at(0)[u"kind"_s].toString(), u"addition"_s);
    QCOMPARE(ledger.at(0)[u"amount"_s].toInteger(), added);
    // Checked apart from the ledger, since an entry with the right amount doesn't prove that the
    // total moved by it: 1000 and 500 must give 1500.
    QCOMPARE(storedTotal(), 1000 + added);

    // Opened again, the funds screen shows the new total.
    Navigator::instance()->clearAndOpenNamed(u"/funds"_s);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    QVERIFY(AppWindow::waitUntil(
        [&] { return label(u"totalFunds"_s) == pesoText(qint64(1000 + added), PesoStyle::Grouped); }));
}

void AppFundsTest::totalFollowsEveryAddition_data()
{
    QTest::addColumn<bool>("fromAnotherClient"); // else from this window's update screen

    QTest::newRow("this window") << false;
    QTest::newRow("another client") << true;
}

// The total is a live row: the funds screen shows an addition without being opened again.
void AppFundsTest::totalFollowsEveryAddition()
{
    QFETCH(bool, fromAnotherClient);
    m_app->signInNew({.role = Role::Administrator});
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    // Gives the second client a session store of its own, separate from the window's sign-in. It
    // is declared before the client, so it is destroyed after it and the directory outlasts its
    // user.
    QTemporaryDir otherStore;
    std::unique_ptr<Supabase::Client> other;
    if (fromAnotherClient) {
        other = TestBackend::makeClient(otherStore.path());
        const QString email = TestBackend::uniqueEmail(u"treasurer"_s);
        TestBackend::signUpAndIn(*other, email);
        // The backend refuses additions from users without the administrator mark, so the second
        // account needs it before it calls add_church_funds.
        TestBackend::admin({u"user"_s, u"make-admin"_s, email});
    }
    Navigator::instance()->clearAndOpenNamed(u"/funds"_s);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    // The old total has to be on screen first. Otherwise the funds screen might load 3,500 as its
    // first value, and the run would prove nothing about live updates.
    QVERIFY(AppWindow::waitUntil([&] { return label(u"totalFunds"_s) == u"₱ 1,000"_s; }));

    if (fromAnotherClient) {
        TestBackend::wait(other->rpc(u"add_church_funds"_s, {{u"p_amount"_s, 2500}}));
    } else {
        Navigator::instance()->push(u"UpdateFunds"_s);
        QVERIFY(m_app->waitForScreen(u"UpdateFunds"_s));
        m_app->type(u"amount"_s, u"2500"_s);
        m_app->click(u"updateButton"_s);
        QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    }
    // Both ways add 2500 to 1000. The funds screen is not opened anew after the addition, so the
    // label can reach 3,500 only by following the row; on failure the text it does show is
    // printed.
    QVERIFY2(AppWindow::waitUntil([&] { return label(u"totalFunds"_s) == u"₱ 3,500"_s; }),
             qPrintable(label(u"totalFunds"_s)));
}

void AppFundsTest::invalidAmountIsRefused_data()
{
    QTest::addColumn<QString>("typed");

    // An addition must be a positive whole number written in digits. "1,000" is refused even
    // though the screen itself shows totals with separators, and zero is refused here although a
    // correction accepts it.
    QTest::newRow("empty") << QString();
    QTest::newRow("zero") << u"0"_s;
    QTest::newRow("negative") << u"-500"_s;
    QTest::newRow("fraction") << u"12.5"_s;
    QTest::newRow("separator") << u"1,000"_s;
    QTest::newRow("words") << u"five hundred"_s;
}

void AppFundsTest::invalidAmountIsRefused()
{
    QFETCH(QString, typed);
    const QString userId = m_app->signInNew({.role = Role::Administrator}).userId;
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    openUpdateScreen();
    // Messages from earlier rows are still in the list and have the same wording, so a new one is
    // recognised by the count growing past this value.
    const qsizetype before = m_app->shownMessages().size();

    // For the empty row the field is left untouched, so the click meets it just as the screen
    // opened it.
    if (!typed.isEmpty())
        m_app->type(u"amount"_s, typed);
    m_app->click(u"updateButton"_s);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > before; }));
    QCOMPARE(m_app->shownMessages().constLast(), u"Please enter a valid amount."_s);
    QCOMPARE(MessageBar::instance()->kind(), MessageBar::Plain);
    // A refusal keeps the update screen open, unlike an accepted amount, and leaves neither a
    // ledger entry nor a changed total.
    QCOMPARE(m_app->currentScreen(), u"UpdateFunds"_s);
    QCOMPARE(ledgerOf(userId).size(), 0);
    QCOMPARE(storedTotal(), 1000);
}

void AppFundsTest::failedAdditionIsReportedAfterTheScreenCloses()
{
    const QString userId = m_app->signInNew({.role = Role::Administrator}).userId;
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    openUpdateScreen();
    // The mark is taken away while the screen is open: the backend refuses the addition.
    setProfileColumns(userId, R"({"admin":null,"permission":"granted"})");

    m_app->type(u"amount"_s, u"500"_s);
    m_app->click(u"updateButton"_s);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    // The message joins the screen's own prefix to the backend's wording, and the window must show
    // it although the screen that started the addition is gone.
    QVERIFY(AppWindow::waitUntil([&] {
        return m_app->shownMessages().contains(
            u"Failed to update total funds: Only administrators may do this."_s);
    }));
    QCOMPARE(storedTotal(), 1000);
}

void AppFundsTest::correctionSetsTheTotalWithItsReason_data()
{
    QTest::addColumn<QString>("typedTotal");
    QTest::addColumn<QString>("typedReason");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("reason");

    // From a start of 1000 the rows give differences of 500, -750, -1000 and 0. The last still
    // expects a ledger entry, because a recount that confirms the total is a correction with a
    // reason too.
    QTest::newRow("raised") << u"1500"_s << u"Uncounted Sunday collection"_s << qint64(1500)
                            << u"Uncounted Sunday collection"_s;
    QTest::newRow("lowered, spaces trimmed") << u" 250 "_s << u"  Bank statement of November  "_s
                                             << qint64(250) << u"Bank statement of November"_s;
    QTest::newRow("to zero") << u"0"_s << u"Account closed"_s << qint64(0) << u"Account closed"_s;
    QTest::newRow("the same total") << u"1000"_s << u"Counted again"_s << qint64(1000) << u"Counted again"_s;
}

// The screen stays open with the new total on it, and the ledger keeps the difference with the
// reason, so its amounts still add up to the total.
void AppFundsTest::correctionSetsTheTotalWithItsReason()
{
    QFETCH(QString, typedTotal);
    QFETCH(QString, typedReason);
    QFETCH(qint64, total);
    QFETCH(QString, reason);
    const QString userId = m_app->signInNew({.role = Role::Administrator}).userId;
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    openUpdateScreen();

    m_app->type(u"correctedTotal"_s, typedTotal);
    m_app->type(u"correctionReason"_s, typedReason);
    m_app->click(u"correctButton"_s);
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->shownMessages().contains(u"The total has been corrected."_s); }));
    QCOMPARE(m_app->currentScreen(), u"UpdateFunds"_s);
    QVERIFY(
        AppWindow::waitUntil([&] { return label(u"totalFunds"_s) == pesoText(total, PesoStyle::Grouped); }));
    // A finished correction empties both fields, so a second click would not send the same values
    // again.
    QCOMPARE(label(u"correctedTotal"_s), QString());
    QCOMPARE(label(u"correctionReason"_s), QString());

    QCOMPARE(storedTotal(), total);
    const QJsonArray ledger = ledgerOf(userId);
    QCOMPARE(ledger.size(), 1);
    QCOMPARE(ledger.at(0)[u"kind"_s].toString(), u"set"_s);
    // The ledger holds the change and not the typed figure: correcting 1000 to 250 stores -750,
    // with 250 as balance_after.
    QCOMPARE(ledger.at(0)[u"amount"_s].toInteger(), total - 1000);
    QCOMPARE(ledger.at(0)[u"balance_after"_s].toInteger(), total);
    QCOMPARE(ledger.at(0)[u"reference"_s].toString(), reason);
}

void AppFundsTest::correctionIsRefused_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QString>("typedTotal");
    QTest::addColumn<QString>("typedReason");
    QTest::addColumn<QString>("message");

    const QByteArray admin = R"({"permission":"granted","admin":"admin"})";
    QTest::newRow("no total") << admin << QString() << u"Miscounted"_s << u"Please enter a valid amount."_s;
    QTest::newRow("negative") << admin << u"-5"_s << u"Miscounted"_s << u"Please enter a valid amount."_s;
    QTest::newRow("fraction") << admin << u"10.5"_s << u"Miscounted"_s << u"Please enter a valid amount."_s;
    // Twenty nines exceed the 64-bit maximum of 9223372036854775807. The text is still a whole
    // number, so it gets a message of its own instead of the one for invalid input.
    QTest::newRow("past what the total holds")
        << admin << u"99999999999999999999"_s << u"Miscounted"_s << u"Amount is too large"_s;
    QTest::newRow("no reason") << admin << u"500"_s << QString()
                               << u"Please give a reason for the correction."_s;
    // A reason made of spaces and a tab counts as none, in line with the trimming seen when a
    // correction is accepted.
    QTest::newRow("blank reason") << admin << u"500"_s << u" \t "_s
                                  << u"Please give a reason for the correction."_s;
    // The database decides who may correct: staff reach no further than its refusal.
    QTest::newRow("staff without the administrator mark")
        << QByteArray(R"({"permission":"granted","admin":null})") << u"500"_s << u"Miscounted"_s
        << u"Only administrators may do this."_s;
}

void AppFundsTest::correctionIsRefused()
{
    QFETCH(QByteArray, columns);
    QFETCH(QString, typedTotal);
    QFETCH(QString, typedReason);
    QFETCH(QString, message);
    // The marks come from the row, so the staff case passes through the same screen and the same
    // click as the administrator's and differs only in who refuses it.
    const QString userId = m_app->signInNew({.columns = profileColumns(columns)}).userId;
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    openUpdateScreen();
    const qsizetype before = m_app->shownMessages().size();

    if (!typedTotal.isEmpty())
        m_app->type(u"correctedTotal"_s, typedTotal);
    if (!typedReason.isEmpty())
        m_app->type(u"correctionReason"_s, typedReason);
    m_app->click(u"correctButton"_s);
    // The refusal may come from the backend, so the ledger and total are read only after a message
    // has appeared. The wait also ensures that the list is not empty when its last entry is taken.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > before; }));
    QCOMPARE(m_app->shownMessages().constLast(), message);
    QCOMPARE(MessageBar::instance()->kind(), MessageBar::Plain);
    QCOMPARE(m_app->currentScreen(), u"UpdateFunds"_s);
    QCOMPARE(ledgerOf(userId).size(), 0);
    QCOMPARE(storedTotal(), 1000);
}

// Supplies main() for this test program. The moc file included below is needed because the
// Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(AppFundsTest)
#include "app_funds_test.moc"
