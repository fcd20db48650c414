// Stipends: the member's own balance, the admin panel, and the administrator's "Add" and
// "Withdrawal" on the "Users Stipend" screen, against the real backend.

#include "admin_stipend.h"
#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "message_bar.h"
#include "navigator.h"
#include "postgrest/postgrest_query.h"
#include "profile_gate.h"
#include "test_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

// Runs the stipend screens in the app's window against a real backend and reads the stored values
// back to see what a press really changed. The app's screens and the helpers stipendOf and funds
// use the same client, so whoever is signed in counts for both; init signs the administrator in
// again before each test because some tests sign out or change account. A typical test makes a
// fresh member, sets the funds, opens the list with openUsersStipend and acts through press. It
// then waits for the message or the screen before reading the database, since the request runs
// asynchronously.
class AppStipendsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void stipendsShowsTheOwnBalance_data();
    void stipendsShowsTheOwnBalance();
    void stipendsReadFailureShowsThePlaceholder();
    void adminPanelOpensItsScreens_data();
    void adminPanelOpensItsScreens();
    void listsEveryoneWithAPermissionValue();
    void oneEntryOpensAndTheAmountIsShared();
    void theOpenEntryFollowsItsMember();
    void invalidAmountWritesNothing();
    void addPaysOutOfTheFunds_data();
    void addPaysOutOfTheFunds();
    void withdrawalChecksTheStoredBalance_data();
    void withdrawalChecksTheStoredBalance();
    void onlyAdministratorsMayChangeStipends();
    void failedRequestKeepsTheScreenOpen();

private:
    // The email signs the account in; the id is the key of its `profiles` row and also part of the
    // object names of its list entry, such as "entryHead-" followed by the id.
    struct Account {
        QString email;
        QString id;
    };
    // A new account with these profile columns, made as an administrator's tools make it.
    Account makeAccount(const QString &prefix, const QByteArray &columns, bool staff = false,
                        bool admin = false);
    // Signs the app's client back in as an account made earlier (the administrator between steps).
    void signIn(const Account &account);
    void open(const QString &route);
    // The admin panel, then "Users Stipend" on top of it, once its list has come.
    AdminStipendState *openUsersStipend();
    // Scrolls the list to the member's entry and gives it.
    QQuickItem *showEntry(AdminStipendState *state, const QString &userId);
    // Opens the entry, types the amount and presses "Add" or "Withdrawal".
    void press(AdminStipendState *state, const QString &userId, const QString &amount, const QString &button);
    bool waitForMessage(const QString &message);
    QJsonValue stipendOf(const QString &userId);
    qint64 funds();
    // On an empty list the index is -1, for which value() returns an empty string instead of
    // failing.
    QString lastMessage() const { return m_app->shownMessages().value(m_app->shownMessages().size() - 1); }

    std::unique_ptr<AppWindow> m_app;
    // Each client made by makeAccount gets its own path in here, named after the account's email.
    // The directory is deleted together with the test object.
    QTemporaryDir m_sessions;
    Account m_admin;
    int m_messagesBefore = 0; // the messages shown before this test
};

// The columns are written last, after the roles have been granted, so where both touch the same
// column the caller's value is the one that stays.
AppStipendsTest::Account AppStipendsTest::makeAccount(const QString &prefix, const QByteArray &columns,
                                                      bool staff, bool admin)
{
    const QString email = TestBackend::uniqueEmail(prefix);
    TestBackend::admin({u"user"_s, u"add"_s, email, u"--password"_s, TestBackend::kPassword});
    if (staff)
        TestBackend::admin({u"user"_s, u"grant-staff"_s, email});
    if (admin)
        TestBackend::admin({u"user"_s, u"make-admin"_s, email});
    // A client of its own, so that finding out the new account's id does not disturb who is signed
    // in to the app.
    const auto own = TestBackend::makeClient(m_sessions.path() + u'/' + email);
    const QString id =
        TestBackend::wait(own->auth().signInWithPassword(email, TestBackend::kPassword)).userId();
    setProfileColumns(id, columns);
    return {email, id};
}

// Goes straight to the client and not through the sign-in page, so the window stays on the screen
// it shows. Returns once the server has answered.
void AppStipendsTest::signIn(const Account &account)
{
    TestBackend::wait(client().auth().signInWithPassword(account.email, TestBackend::kPassword));
}

void AppStipendsTest::initTestCase()
{
    // A skip in initTestCase skips every test of the class, so nothing below has to ask again
    // whether a backend is there.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
    m_admin = makeAccount(u"stipend-admin"_s, R"({"full_name":"Jose Reyes"})", true, true);
}

// Signing in each time undoes what the previous test did to the session, even if that test stopped
// at a failed check before restoring it.
void AppStipendsTest::init()
{
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    signIn(m_admin);
    // Messages queue up, so dismissing one can bring up the next; the loop goes on until the bar
    // is idle.
    while (MessageBar::instance()->showing())
        MessageBar::instance()->dismiss();
    // Taken only after the queue has been emptied, so that a message left over from an earlier
    // test is not mistaken for one of this test's.
    m_messagesBefore = int(m_app->shownMessages().size());
}

// QVERIFY only compiles in a function returning void, and on failure it leaves just this helper:
// the test is marked failed, but the caller goes on with its next line.
void AppStipendsTest::open(const QString &route)
{
    QVERIFY(m_app->openRoute(route));
}

// Goes through the admin panel instead of opening the route directly, so that the panel lies
// underneath and a successful change has a screen to return to. Returns null when a step does not
// happen in time, which callers check before going on.
AdminStipendState *AppStipendsTest::openUsersStipend()
{
    open(u"/admin"_s);
    m_app->click(u"usersStipendButton"_s);
    if (!m_app->waitForScreen(u"AdminStipend"_s) || !m_app->waitForSettled())
        return nullptr;
    auto *state = m_app->currentPage()->property("pageState").value<AdminStipendState *>();
    // The screen can be settled before the member rows have come, so the first delivery is awaited
    // separately; without it a test could search an empty list.
    if (!state || !AppWindow::waitUntil([&] { return state->profiles()->delivered(); }))
        return nullptr;
    return state;
}

// Finds the entry in two stages: first its row in the model, then the item drawn for it. Returns
// null if either fails to appear in time, so wrapping the call in QVERIFY is also a check that the
// member is listed.
QQuickItem *AppStipendsTest::showEntry(AdminStipendState *state, const QString &userId)
{
    QAbstractItemModel *entries = state->entries();
    int row = -1;
    // The model is searched afresh in every round, which lets a test wait for a member who is
    // added while the screen is open.
    AppWindow::waitUntil([&] {
        for (int i = 0; i < entries->rowCount(); ++i) {
            if (entries->index(i, 0).data(StipendEntry::IdRole).toString() == userId)
                row = i;
        }
        return row >= 0;
    });
    if (row < 0)
        return nullptr;
    // A ListView creates items only for rows in or near its visible part, so the row has to be
    // scrolled into view before its item can be found. Mode 1 is ListView.Center.
    QMetaObject::invokeMethod(m_app->find(u"entries"_s), "positionViewAtIndex", Q_ARG(int, row),
                              Q_ARG(int, 1));
    QQuickItem *entry = nullptr;
    // The assignment inside the condition is intended: it keeps the item found in the last round,
    // or null when time runs out.
    AppWindow::waitUntil([&] { return (entry = m_app->find(u"entry-"_s + userId)) != nullptr; });
    return entry;
}

// Performs the whole gesture of a user and returns right after the click, without waiting for the
// request. The caller has to wait for a message or a screen before it checks stored values.
void AppStipendsTest::press(AdminStipendState *state, const QString &userId, const QString &amount,
                            const QString &button)
{
    QVERIFY(showEntry(state, userId));
    // A click on the head of an open entry closes it, so the head is clicked only while the
    // controls are hidden.
    if (!m_app->find(u"entryControls-"_s + userId)->isVisible())
        m_app->click(u"entryHead-"_s + userId);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"entryControls-"_s + userId)->isVisible(); }));
    if (state->amountInput() != amount) // one text for every entry: typed once per screen
        m_app->type(u"amountField-"_s + userId, amount);
    // The open entry wholly in view, so that its controls can be clicked; checked a turn of the
    // event loop after the list was last moved, once the taller entry has been laid out.
    QQuickItem *target = m_app->find(button + u'-' + userId);
    // Each round first checks whether the button lies wholly inside the window and scrolls only if
    // it does not. Returning false after scrolling puts the next check after the layout has caught
    // up.
    QVERIFY(AppWindow::waitUntil([&] {
        const QRectF at = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
        if (QRectF(QPointF(0, 0), m_app->window()->size()).contains(at))
            return true;
        QMetaObject::invokeMethod(m_app->find(u"entries"_s), "positionViewAtIndex",
                                  Q_ARG(int, state->expandedIndex()), Q_ARG(int, 4)); // ListView.Contain
        return false;
    }));
    // The click lands at the button's place in the window, which is why it has to wait for the
    // loop above.
    m_app->click(button + u'-' + userId);
}

// Searches all messages shown since init, not just the current one, so a message that has already
// given way to the next still counts.
bool AppStipendsTest::waitForMessage(const QString &message)
{
    return AppWindow::waitUntil(
        [&] { return m_app->shownMessages().mid(m_messagesBefore).contains(message); });
}

// Returns the raw JSON value because null, meaning no stipend was ever set, and 0 are different
// results that tests tell apart.
QJsonValue AppStipendsTest::stipendOf(const QString &userId)
{
    auto query = client().from(u"profiles"_s).select(u"stipends"_s).eq(u"id"_s, userId);
    return TestBackend::wait(query.single()).value(u"stipends"_s);
}

// single() expects exactly one row, which the funds table holds. The total is signed and can come
// back negative.
qint64 AppStipendsTest::funds()
{
    auto query = client().from(u"funds"_s).select(u"*"_s);
    return qint64(TestBackend::wait(query.single()).value(u"total_funds"_s).toDouble());
}

void AppStipendsTest::stipendsShowsTheOwnBalance_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("balance");

    QTest::newRow("a stipend") << R"({"full_name":"Ana Cruz","stipends":1500})"_ba << u"Ana Cruz"_s
                               << u"You Currently have ₱1500"_s;
    QTest::newRow("a large stipend") << R"({"full_name":"Ana Cruz","stipends":1234567})"_ba << u"Ana Cruz"_s
                                     << u"You Currently have ₱1234567"_s;
    // A missing stipend is shown as "0.00", while a stored 0 in the row below is shown as plain
    // "0".
    QTest::newRow("none yet") << R"({"full_name":"Ana Cruz","stipends":null})"_ba << u"Ana Cruz"_s
                              << u"You Currently have ₱0.00"_s;
    QTest::newRow("no name") << R"({"full_name":null,"stipends":0})"_ba << QString()
                             << u"You Currently have ₱0"_s;
}

void AppStipendsTest::stipendsShowsTheOwnBalance()
{
    QFETCH(QByteArray, columns);
    QFETCH(QString, fullName);
    QFETCH(QString, balance);
    m_app->signInNew({.role = Role::Staff, .columns = profileColumns(columns), .route = u"/stipends"_s});
    QCOMPARE(m_app->find(u"greeting"_s)->property("text").toString(), u"Good Day"_s);
    QCOMPARE(m_app->find(u"stipendFullName"_s)->property("text").toString(), fullName);
    QCOMPARE(m_app->find(u"stipendBalance"_s)->property("text").toString(), balance);
    QVERIFY(m_app->find(u"endMenuButton"_s)->isVisible());
    QVERIFY(m_app->find(u"stipendAvatarPlaceholder"_s)->isVisible()); // no picture saved
}

// With nobody signed in the profile cannot be read. The warning is announced before the screen
// opens, because the load starts with the screen.
void AppStipendsTest::stipendsReadFailureShowsThePlaceholder()
{
    TestBackend::wait(client().auth().signOut());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^Error fetching profile: "_s));
    const int messagesBefore = int(m_app->shownMessages().size());

    open(u"/stipends"_s);
    QVERIFY(m_app->find(u"stipendAvatarPlaceholder"_s)->isVisible());
    QVERIFY(!m_app->find(u"stipendAvatar"_s)->isVisible());
    // The sentence ends after the currency sign: an unknown balance is left blank and not shown as
    // zero, which would look like a real one.
    QCOMPARE(m_app->find(u"stipendBalance"_s)->property("text").toString(), u"You Currently have ₱"_s);
    QCOMPARE(m_app->shownMessages().size(), messagesBefore); // the console only
}

void AppStipendsTest::adminPanelOpensItsScreens_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("screen");

    QTest::newRow("Users Stipend") << u"usersStipendButton"_s << u"AdminStipend"_s;
    QTest::newRow("Update Church Funds") << u"updateFundsButton"_s << u"UpdateFunds"_s;
}

void AppStipendsTest::adminPanelOpensItsScreens()
{
    QFETCH(QString, button);
    QFETCH(QString, screen);

    open(u"/admin"_s);
    QVERIFY(m_app->find(u"endMenuButton"_s)->isVisible()); // staff
    m_app->click(button);
    QVERIFY(m_app->waitForScreen(screen));
    // The screen lies on top of the panel instead of replacing it, so the pop below leads back
    // there.
    QCOMPARE(m_app->depth(), 2);
    QVERIFY(m_app->waitForSettled());
    Navigator::instance()->pop();
    QVERIFY(m_app->waitForScreen(u"AdminPanel"_s));
}

// The four accounts cover the cases of the permission column: null and empty stay off the list, a
// role granted by the backend's tool and the unrelated value "pending" are both on it.
void AppStipendsTest::listsEveryoneWithAPermissionValue()
{
    const Account none = makeAccount(u"unlisted"_s, R"({"full_name":"No Permission","permission":null})");
    const Account empty = makeAccount(u"unlisted"_s, R"({"full_name":"Empty Permission","permission":""})");
    const Account granted = makeAccount(u"listed"_s, R"({"full_name":"Ana Cruz","stipends":1500})", true);
    const Account other =
        makeAccount(u"listed"_s, R"({"full_name":null,"permission":"pending","stipends":null})");

    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);
    QVERIFY(showEntry(state, granted.id));
    QCOMPARE(m_app->find(u"entryName-"_s + granted.id)->property("text").toString(), u"Ana Cruz"_s);
    QCOMPARE(m_app->find(u"entryStipend-"_s + granted.id)->property("text").toString(), u"Stipend: 1500"_s);
    QVERIFY(showEntry(state, other.id));
    QCOMPARE(m_app->find(u"entryName-"_s + other.id)->property("text").toString(), u"(no name)"_s);
    QCOMPARE(m_app->find(u"entryStipend-"_s + other.id)->property("text").toString(), u"Stipend: 0"_s);

    QStringList listed;
    for (int i = 0; i < state->entries()->rowCount(); ++i)
        listed.append(state->entries()->index(i, 0).data(StipendEntry::IdRole).toString());
    // The missing members are looked for only after the two listed ones were found, so an empty or
    // unfinished list cannot make these checks pass.
    QVERIFY(!listed.contains(none.id));
    QVERIFY(!listed.contains(empty.id));

    // A permission granted while the screen is open lists the member at once.
    setProfileColumns(none.id, R"({"permission":"granted"})");
    // The screen is not reopened in between: showEntry waits until the change reaches the model of
    // the list already on display.
    QVERIFY(showEntry(state, none.id));
}

void AppStipendsTest::oneEntryOpensAndTheAmountIsShared()
{
    const Account first = makeAccount(u"shared"_s, R"({"full_name":"Ana Cruz"})", true);
    const Account second = makeAccount(u"shared"_s, R"({"full_name":"Ben Lim"})", true);
    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);

    QVERIFY(showEntry(state, first.id));
    m_app->click(u"entryHead-"_s + first.id);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"entryControls-"_s + first.id)->isVisible(); }));
    // Typed into the first member's field and looked for in the second's below, because the amount
    // belongs to the screen and not to an entry.
    m_app->type(u"amountField-"_s + first.id, u"75"_s);

    QVERIFY(showEntry(state, second.id));
    m_app->click(u"entryHead-"_s + second.id);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"entryControls-"_s + second.id)->isVisible(); }));
    QCOMPARE(m_app->find(u"amountField-"_s + second.id + u"Input"_s)->property("text").toString(), u"75"_s);
    QVERIFY(showEntry(state, first.id));
    // Opening the second entry has closed the first, so at most one set of buttons can act on the
    // shared amount.
    QVERIFY(!m_app->find(u"entryControls-"_s + first.id)->isVisible());

    // Closing the open entry leaves none open.
    QVERIFY(showEntry(state, second.id));
    m_app->click(u"entryHead-"_s + second.id);
    // -1 stands for no open entry.
    QCOMPARE(state->expandedIndex(), -1);
}

// A member listed while an entry is open (above it, in a table like the fixture's when it is run
// alone): the entry stays open on its own member, and "Add" pays that member, not the one now at
// the entry's old position.
void AppStipendsTest::theOpenEntryFollowsItsMember()
{
    // Without a permission value this member is absent when the list opens, which lets the test
    // add the row later, while the other entry is open.
    const Account arriving = makeAccount(u"follow"_s, R"({"full_name":"Carla Diaz","permission":null})");
    const Account open = makeAccount(u"follow"_s, R"({"full_name":"Dan Uy","stipends":10})", true);
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);
    QVERIFY(showEntry(state, open.id));
    m_app->click(u"entryHead-"_s + open.id);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"entryControls-"_s + open.id)->isVisible(); }));
    // Remembered before the list changes, to work out below where the open entry has to be.
    const int openRow = state->expandedIndex();

    setProfileColumns(arriving.id, R"({"permission":"granted"})");
    // Waiting for the new entry also makes sure that the positions compared below belong to the
    // changed list.
    QVERIFY(showEntry(state, arriving.id));
    // The list keeps the table's order, which an update may move a row in: where the new member
    // lands depends on what else the table holds. Listed above, it moves the open entry down one.
    const auto rowOf = [state](const QString &userId) {
        QAbstractItemModel *entries = state->entries();
        for (int row = 0; row < entries->rowCount(); ++row) {
            if (entries->index(row, 0).data(StipendEntry::IdRole).toString() == userId)
                return row;
        }
        return -1;
    };
    const bool listedAbove = rowOf(arriving.id) < rowOf(open.id);
    // If the open entry was at row 2, it must now be at 3 when the new member landed above it, and
    // still at 2 when the member landed below.
    QCOMPARE(state->expandedIndex(), openRow + (listedAbove ? 1 : 0));
    QCOMPARE(state->expandedUserId(), open.id);
    QVERIFY(!m_app->find(u"entryControls-"_s + arriving.id)->isVisible());
    QVERIFY(showEntry(state, open.id));
    QVERIFY(m_app->find(u"entryControls-"_s + open.id)->isVisible());

    // The stored 10 becomes 15 for the member whose entry was opened. A payment by old position
    // could have gone to the new member, whose stipend must still be null.
    press(state, open.id, u"5"_s, u"addButton"_s);
    QVERIFY(m_app->waitForScreen(u"AdminPanel"_s));
    QCOMPARE(stipendOf(open.id).toInteger(), 15);
    QVERIFY(stipendOf(arriving.id).isNull());
}

void AppStipendsTest::invalidAmountWritesNothing()
{
    const Account member = makeAccount(u"invalid"_s, R"({"full_name":"Ana Cruz","stipends":250})", true);
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);

    for (const QString &button : {u"addButton"_s, u"withdrawButton"_s}) {
        // In the second pass the shared field still holds "12.5", so press skips the typing and
        // only clicks the other button.
        press(state, member.id, u"12.5"_s, button);
        QVERIFY(waitForMessage(u"Please enter a valid amount."_s));
        MessageBar::instance()->dismiss();
        QCOMPARE(m_app->currentScreen(), u"AdminStipend"_s);
    }
    // Neither side of the transfer may have moved: the member keeps the 250 and the funds the 1000
    // set at the start.
    QCOMPARE(stipendOf(member.id).toInteger(), 250);
    QCOMPARE(funds(), 1000);
}

void AppStipendsTest::addPaysOutOfTheFunds_data()
{
    // A JSON value instead of a number, so that a row can also describe a member without any
    // stipend.
    QTest::addColumn<QJsonValue>("stipend");
    QTest::addColumn<QString>("fundsBefore");
    QTest::addColumn<QString>("amount");
    QTest::addColumn<qint64>("stipendAfter");
    QTest::addColumn<qint64>("fundsAfter");

    QTest::newRow("paid out of the funds")
        << QJsonValue(250) << u"1000"_s << u"100"_s << qint64(350) << qint64(900);
    // The funds do not limit a payment: 40 - 100 leaves them at -60 and the member still gets the
    // full amount.
    QTest::newRow("funds go below zero")
        << QJsonValue(250) << u"40"_s << u"100"_s << qint64(350) << qint64(-60);
    // A missing stipend counts as 0 when something is added to it: 0 + 100 = 100.
    QTest::newRow("first stipend") << QJsonValue(QJsonValue::Null) << u"1000"_s << u"100"_s << qint64(100)
                                   << qint64(900);
    // The text is cleaned up before it is used, so " +7 " pays 7 and the funds go from 1000 to
    // 993.
    QTest::newRow("spaces and sign") << QJsonValue(0) << u"1000"_s << u" +7 "_s << qint64(7) << qint64(993);
}

void AppStipendsTest::addPaysOutOfTheFunds()
{
    QFETCH(QJsonValue, stipend);
    QFETCH(QString, fundsBefore);
    QFETCH(QString, amount);
    QFETCH(qint64, stipendAfter);
    QFETCH(qint64, fundsAfter);
    const Account member = makeAccount(
        u"add"_s,
        QJsonDocument(QJsonObject{{u"full_name"_s, u"Ana Cruz"_s}, {u"stipends"_s, stipend}}).toJson(), true);
    TestBackend::admin({u"funds"_s, u"set"_s, fundsBefore});

    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);
    press(state, member.id, amount, u"addButton"_s);
    // Only success leads back to the panel; after a refusal or an error the list stays open, as
    // the tests further down check.
    QVERIFY(m_app->waitForScreen(u"AdminPanel"_s));
    QVERIFY(waitForMessage(u"Successfully added"_s));
    QCOMPARE(MessageBar::instance()->kind(), MessageBar::Plain);
    QVERIFY(MessageBar::instance()->emphasised());
    QCOMPARE(stipendOf(member.id).toInteger(), stipendAfter);
    QCOMPARE(funds(), fundsAfter);

    // The payment is in the ledger, against the member.
    auto ledger = client().from(u"church_funds_ledger"_s).select(u"*"_s).eq(u"reference"_s, member.id);
    const QJsonArray rows = TestBackend::wait(ledger.execute());
    // The account is new in every row of the test, so a single press must have left exactly one
    // entry that refers to it.
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value(u"kind"_s).toString(), u"stipend"_s);
    // A payment is recorded from the side of the funds, so it is negative: a stipend going from
    // 250 to 350 gives -100. A null stipend reads as 0 here, so the first payment of 100 also
    // gives -100.
    QCOMPARE(row.value(u"amount"_s).toInteger(), -(stipendAfter - stipend.toInteger()));
    QCOMPARE(row.value(u"balance_after"_s).toInteger(), fundsAfter);
    QCOMPARE(row.value(u"actor"_s).toString(), m_admin.id);
}

void AppStipendsTest::withdrawalChecksTheStoredBalance_data()
{
    QTest::addColumn<QJsonValue>("shown");  // the stipend the screen shows
    QTest::addColumn<QJsonValue>("stored"); // the stipend when "Withdrawal" is pressed
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QJsonValue>("after");

    QTest::newRow("all of it") << QJsonValue(250) << QJsonValue(250) << u"250"_s << u"Withdrawal successful"_s
                               << QJsonValue(0);
    QTest::newRow("one more than there is")
        << QJsonValue(250) << QJsonValue(250) << u"251"_s << u"Insufficient stipends."_s << QJsonValue(250);
    // 200 would fit into the 250 on the screen but not into the 100 now stored, so it is refused
    // and the 100 stays.
    QTest::newRow("lowered by another administrator")
        << QJsonValue(250) << QJsonValue(100) << u"200"_s << u"Insufficient stipends."_s << QJsonValue(100);
    // The reverse case: 200 is more than the 100 on the screen, yet 300 are stored, so the
    // withdrawal succeeds and leaves 100. A check against the shown value alone would refuse it.
    QTest::newRow("raised by another administrator")
        << QJsonValue(100) << QJsonValue(300) << u"200"_s << u"Withdrawal successful"_s << QJsonValue(100);
    // A refused withdrawal writes nothing at all: the stipend remains null and does not become 0.
    QTest::newRow("no stipend") << QJsonValue(QJsonValue::Null) << QJsonValue(QJsonValue::Null) << u"1"_s
                                << u"Insufficient stipends."_s << QJsonValue(QJsonValue::Null);
}

// Makes the screen's value and the stored one differ on purpose, then presses "Withdrawal" to see
// which of the two decides. Closing the profile feed has to come before the write, or the list
// would pick up the new value.
void AppStipendsTest::withdrawalChecksTheStoredBalance()
{
    QFETCH(QJsonValue, shown);
    QFETCH(QJsonValue, stored);
    QFETCH(QString, amount);
    QFETCH(QString, message);
    QFETCH(QJsonValue, after);
    const Account member = makeAccount(
        u"withdraw"_s,
        QJsonDocument(QJsonObject{{u"full_name"_s, u"Ana Cruz"_s}, {u"stipends"_s, shown}}).toJson(), true);
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});

    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);
    QVERIFY(showEntry(state, member.id));
    // The screen stops following the table, so it still shows `shown` when the stored value moves.
    state->profiles()->close();
    setProfileColumns(member.id, QJsonDocument(QJsonObject{{u"stipends"_s, stored}}).toJson());

    press(state, member.id, amount, u"withdrawButton"_s);
    QVERIFY(waitForMessage(message));
    // The expected message also tells how the screen must end: back on the panel with an
    // emphasised message, or still on the list with a plain one.
    const bool succeeded = message == u"Withdrawal successful"_s;
    QVERIFY(m_app->waitForScreen(succeeded ? u"AdminPanel"_s : u"AdminStipend"_s));
    QCOMPARE(MessageBar::instance()->emphasised(), succeeded);
    // Compared as JSON values, so that a null turned into 0 would be noticed.
    QCOMPARE(stipendOf(member.id), after);
    // A withdrawal does not touch the funds, whether it succeeds or not; they were already reduced
    // when the stipend was added.
    QCOMPARE(funds(), 1000);
}

// A staff member can open the list and press the buttons, here even on their own entry, but the
// change is refused and the screen stays open.
void AppStipendsTest::onlyAdministratorsMayChangeStipends()
{
    const Account staff = makeAccount(u"staff-only"_s, R"({"full_name":"Ben Lim","stipends":50})", true);
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
    signIn(staff);

    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);
    press(state, staff.id, u"10"_s, u"addButton"_s);
    QVERIFY(waitForMessage(u"Only administrators may do this."_s));
    QCOMPARE(m_app->currentScreen(), u"AdminStipend"_s);
    // The administrator is signed in again first, so that the stored values are not read through
    // the staff member's session.
    signIn(m_admin);
    QCOMPARE(stipendOf(staff.id).toInteger(), 50);
    QCOMPARE(funds(), 1000);
}

// Signs out only after the list is loaded and the entry found, so the failure comes from the
// request itself and not from opening the screen.
void AppStipendsTest::failedRequestKeepsTheScreenOpen()
{
    const Account member = makeAccount(u"failed"_s, R"({"full_name":"Ana Cruz","stipends":250})", true);
    AdminStipendState *state = openUsersStipend();
    QVERIFY(state);
    QVERIFY(showEntry(state, member.id));
    // The session ends under the open screen: the server no longer lets the request run.
    TestBackend::wait(client().auth().signOut());

    press(state, member.id, u"10"_s, u"addButton"_s);
    // Only the beginning is compared, because the rest of the text depends on the error that came
    // back.
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage().startsWith(u"Failed to update stipend: "_s); }));
    QCOMPARE(m_app->currentScreen(), u"AdminStipend"_s);
    QVERIFY(!state->isLoading()); // the buttons work again
    // The balance can be read reliably only with a session, so one is opened again before checking
    // that the failed request changed nothing.
    signIn(m_admin);
    QCOMPARE(stipendOf(member.id).toInteger(), 250);
}

QTEST_MAIN(AppStipendsTest)
#include "app_stipends_test.moc"
