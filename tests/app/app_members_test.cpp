// The members screen: administrators list every member and give and take the staff and
// administrator roles, against the real backend; everyone else is turned away.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "members_page.h"
#include "message_bar.h"
#include "navigator.h"
#include "postgrest/postgrest_query.h"
#include "profile_gate.h"
#include "record_json.h"
#include "test_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

// Drives the real application window against a test backend and checks the members screen both by
// what its items show and by what the profiles table holds afterwards. One window and one
// administrator account are made once and shared by the tests; before each test or data row that
// administrator is signed in again and old messages are put aside. A typical test makes a fresh
// account, signs the administrator back in, opens the screen, narrows the list to one card and
// presses a role switch. The order matters: making an account leaves that account signed in, so a
// test that acts as the shared administrator has to sign in again before opening the screen.
class AppMembersTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void listsEveryMember_data();
    void listsEveryMember();
    void turnsAwayWhoIsNotAnAdministrator_data();
    void turnsAwayWhoIsNotAnAdministrator();
    void searchFiltersByNameOrEmail_data();
    void searchFiltersByNameOrEmail();
    void removingARoleAsksFirst_data();
    void removingARoleAsksFirst();
    void addingARoleActsAtOnce_data();
    void addingARoleActsAtOnce();
    void removingOwnAdministratorRoleWarnsAndLeaves();
    void lastAdministratorIsKept();
    void roleChangedElsewhereShowsLive();
    void roleGivenWhileAskingIsKept();
    void drawerOffersMembersToAdministrators_data();
    void drawerOffersMembersToAdministrators();
    void adminPanelOpensMembers();

private:
    // A new account with these profile columns, left signed in on its own client only.
    SignedIn makeAccount(const QJsonObject &columns);
    void signIn(const SignedIn &account);
    // The members screen, once its list has come.
    MembersPageState *openMembers();
    // Searches for the member's e-mail address, so that the card is the only one, and gives it.
    QQuickItem *showMember(MembersPageState *state, const SignedIn &account);
    // The role switch of the member shown, pressed.
    void pressSwitch(MembersPageState *state, const SignedIn &account, const QString &role);
    // Looked up afresh on each call, so no pointer is held across page changes. The result can be
    // null, which waitForConfirmation() allows for.
    QObject *confirmation() const { return m_app->findObject(u"roleConfirmation"_s); }
    bool waitForConfirmation(bool open) const;
    QJsonObject rolesOf(const QString &userId);
    bool waitForMessage(const QString &message);

    // Created in initTestCase() rather than with the test object, because a skipped run needs no
    // window. It then serves all the tests, so the signed-in account, the open page and the
    // messages carry over from one to the next unless init() resets them.
    std::unique_ptr<AppWindow> m_app;
    SignedIn m_admin;
    // How many messages the window had recorded when the current test began; waitForMessage()
    // looks past that many.
    int m_messagesBefore = 0;
};

SignedIn AppMembersTest::makeAccount(const QJsonObject &columns)
{
    return m_app->signInNew({.columns = columns});
}

// Switches the application's own client to another account, replacing whoever was signed in.
// rolesOf() reads through the same client, so it too runs as that account from here on.
void AppMembersTest::signIn(const SignedIn &account)
{
    TestBackend::wait(client().auth().signInWithPassword(account.email, TestBackend::kPassword));
}

void AppMembersTest::initTestCase()
{
    // A skip in initTestCase() makes Qt Test pass over all the test functions, so none of them has
    // to check for a null m_app.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
    // This account holds both roles and stays an administrator throughout. Tests that take roles
    // away do so on accounts of their own; lastAdministratorIsKept() tries it on this one and
    // expects a refusal.
    m_admin = makeAccount(
        {{u"full_name"_s, u"Jose Reyes"_s}, {u"permission"_s, u"granted"_s}, {u"admin"_s, u"admin"_s}});
}

void AppMembersTest::init()
{
    // Turns QML warnings, which begin with the qrc:/ address of the file concerned, into test
    // failures. Qt Test forgets such patterns when a test function ends, so this is set here and
    // not once in initTestCase().
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    // The previous test or row may have left a different account signed in.
    signIn(m_admin);
    while (MessageBar::instance()->showing())
        MessageBar::instance()->dismiss();
    // Taken last, after the sign-in and the dismissals, so that whatever they record is not
    // mistaken for a message of the coming test.
    m_messagesBefore = int(m_app->shownMessages().size());
}

// Gives null when the route does not open, when the page carries no such state, or when the list
// is still loading at the time limit; callers check the result before using it. An error text on
// the page does not count as a failure here.
MembersPageState *AppMembersTest::openMembers()
{
    if (!m_app->openRoute(u"/members"_s))
        return nullptr;
    auto *state = m_app->currentPage()->property("pageState").value<MembersPageState *>();
    if (!state || !AppWindow::waitUntil([&] { return !state->loading(); }))
        return nullptr;
    return state;
}

QQuickItem *AppMembersTest::showMember(MembersPageState *state, const SignedIn &account)
{
    state->setSearch({});
    m_app->type(u"memberSearch"_s, account.email);
    // Checked without waiting: the typed text has to reach the page state by the time type()
    // returns. If it did not, the wait below would run against the wrong filter.
    if (state->search() != account.email)
        return nullptr;
    // The one card left, laid out where the list starts, so that its switches can be clicked.
    QQuickItem *card = nullptr;
    const bool shown = AppWindow::waitUntil([&] {
        card = m_app->find(u"member-"_s + account.userId);
        if (state->shown()->rowCount() != 1 || !card)
            return false;
        // The card's rectangle is mapped to window coordinates and must lie wholly inside the
        // window. One row in the model is not enough, since the card may not be laid out yet and a
        // click would then land elsewhere.
        const QRectF at = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        return QRectF(QPointF(0, 0), m_app->window()->size()).contains(at);
    });
    return shown ? card : nullptr;
}

void AppMembersTest::pressSwitch(MembersPageState *state, const SignedIn &account, const QString &role)
{
    QVERIFY(showMember(state, account));
    const QString name = role + u"Switch-"_s + account.userId;
    // A click on a disabled switch would do nothing, and the test would fail later with a less
    // telling message. The switch is found again on each poll.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(name)->isEnabled(); }));
    m_app->click(name);
}

// Opening and closing are judged by different properties. A Qt Quick popup becomes "opened" once
// its entering transition is over, and stops being "visible" once its leaving transition is over.
// Waiting for the later moment in both directions means the buttons can be clicked after true, and
// the page beneath after false.
bool AppMembersTest::waitForConfirmation(bool open) const
{
    return AppWindow::waitUntil([&] {
        QObject *dialog = confirmation();
        return dialog && dialog->property(open ? "opened" : "visible").toBool() == open;
    });
}

// Reads the two role columns from the backend, not from the screen, so a test can tell a stored
// change from one that is merely displayed. The object has exactly the keys "permission" and
// "admin", with JSON null for a role not held, which lets tests compare it whole.
QJsonObject AppMembersTest::rolesOf(const QString &userId)
{
    auto query = client().from(u"profiles"_s).select(u"permission,admin"_s).eq(u"id"_s, userId);
    return TestBackend::wait(query.single());
}

bool AppMembersTest::waitForMessage(const QString &message)
{
    // With 7 messages recorded before the test, mid(7) leaves those added since, so the same text
    // shown by an earlier test does not satisfy the wait. The text must match in full.
    return AppWindow::waitUntil(
        [&] { return m_app->shownMessages().mid(m_messagesBefore).contains(message); });
}

void AppMembersTest::listsEveryMember_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("staff");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("stipend");

    QTest::newRow("member") << R"({"full_name":"Maria Santos"})"_ba << u"Maria Santos"_s << false << false
                            << u"₱0"_s;
    QTest::newRow("staff with a stipend")
        << R"({"full_name":"Ana Cruz","permission":"granted","stipends":1500})"_ba << u"Ana Cruz"_s << true
        << false << u"₱1500"_s;
    // No "permission" is given, so the staff switch is expected off: being an administrator does
    // not imply being staff.
    QTest::newRow("administrator") << R"({"full_name":"Ben Lim","admin":"admin"})"_ba << u"Ben Lim"_s << false
                                   << true << u"₱0"_s;
    QTest::newRow("staff and administrator")
        << R"({"full_name":"Carla Diaz","permission":"granted","admin":"admin","stipends":25})"_ba
        << u"Carla Diaz"_s << true << true << u"₱25"_s;
    QTest::newRow("no name") << R"({"full_name":null})"_ba << u"(no name)"_s << false << false << u"₱0"_s;
}

void AppMembersTest::listsEveryMember()
{
    QFETCH(QByteArray, columns);
    QFETCH(QString, name);
    QFETCH(bool, staff);
    QFETCH(bool, admin);
    QFETCH(QString, stipend);
    const SignedIn member = makeAccount(profileColumns(columns));
    signIn(m_admin);
    // The account was created and signed in moments ago, so one date serves for both "Joined" and
    // "Last signed in". It is taken in UTC, not local time, which could be a day apart.
    const QString today = RecordJson::longDate(QDateTime::currentDateTimeUtc().date());

    MembersPageState *state = openMembers();
    QVERIFY(state);
    QVERIFY(showMember(state, member));
    const QString id = member.userId;
    QCOMPARE(m_app->find(u"memberName-"_s + id)->property("text").toString(), name);
    QCOMPARE(m_app->find(u"memberEmail-"_s + id)->property("text").toString(), member.email);
    QCOMPARE(m_app->find(u"staffSwitch-"_s + id)->property("checked").toBool(), staff);
    QCOMPARE(m_app->find(u"adminSwitch-"_s + id)->property("checked").toBool(), admin);
    QCOMPARE(m_app->find(u"memberDetails-"_s + id)->property("text").toString(),
             u"Stipend %1  ·  Joined %2  ·  Last signed in %2"_s.arg(stipend, today));
}

void AppMembersTest::turnsAwayWhoIsNotAnAdministrator_data()
{
    QTest::addColumn<QByteArray>("columns");

    QTest::newRow("staff") << R"({"permission":"granted","admin":null})"_ba;
    QTest::newRow("member") << R"({"permission":null,"admin":null})"_ba;
}

void AppMembersTest::turnsAwayWhoIsNotAnAdministrator()
{
    QFETCH(QByteArray, columns);
    m_app->signInNew({.columns = profileColumns(columns), .route = u"/home"_s});
    // Starts watching before the navigation, so that a list request sent at any point while the
    // page is being refused would be seen.
    SentRequests listed("POST", u"/rest/v1/rpc/list_members"_s);

    Navigator::instance()->clearAndOpenNamed(u"/members"_s);
    QVERIFY(waitForMessage(u"Only administrators may manage members."_s));
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    // Depth 1 means the home page is alone on the stack: the refused page is not left beneath it
    // to go back to.
    QCOMPARE(m_app->depth(), 1);
    // Both checks are needed: no list request was answered, and none is still on its way. The
    // refusal must come before the member list is asked for.
    QCOMPARE(listed.answered(), 0);
    QVERIFY(!listed.pending());
}

void AppMembersTest::searchFiltersByNameOrEmail_data()
{
    QTest::addColumn<QString>("search"); // "@first" and "@second" stand for the accounts' addresses
    QTest::addColumn<bool>("firstShown");
    QTest::addColumn<bool>("secondShown");

    QTest::newRow("nothing typed") << QString() << true << true;
    QTest::newRow("a name") << u"Teodora Villanueva"_s << true << false;
    // The spaces and the mixed case are part of the test: the filter has to ignore both to find
    // "Teodora Villanueva".
    QTest::newRow("part of a name, other letter case") << u"  villanUEVA "_s << true << false;
    QTest::newRow("an e-mail address") << u"@second"_s << false << true;
    QTest::newRow("no one") << u"nobody by this name"_s << false << false;
}

void AppMembersTest::searchFiltersByNameOrEmail()
{
    QFETCH(QString, search);
    QFETCH(bool, firstShown);
    QFETCH(bool, secondShown);
    const SignedIn first = makeAccount({{u"full_name"_s, u"Teodora Villanueva"_s}});
    const SignedIn second = makeAccount({{u"full_name"_s, u"Rafael Ocampo"_s}});
    signIn(m_admin);
    // The address is known only once the account exists, so the data row carries a placeholder
    // that is filled in here.
    search.replace(u"@second"_s, second.email);

    MembersPageState *state = openMembers();
    QVERIFY(state);
    m_app->type(u"memberSearch"_s, search);
    // The state keeps the text as typed, outer spaces included; trimming belongs to the matching
    // and to the empty-list message.
    QCOMPARE(state->search(), search);
    QStringList shown;
    for (int row = 0; row < state->shown()->rowCount(); ++row)
        shown.append(state->shown()->index(row, 0).data(Member::IdRole).toString());
    QCOMPARE(shown.contains(first.userId), firstShown);
    QCOMPARE(shown.contains(second.userId), secondShown);
    // Goes beyond the two accounts: each member loaded, including those left by other tests, must
    // be shown exactly when Member::matches() accepts it. A blank search is left out, and the two
    // checks above cover it.
    if (!search.trimmed().isEmpty()) {
        for (const Member &member : state->members()->records())
            QCOMPARE(shown.contains(member.id), member.matches(search));
    }

    const bool none = shown.isEmpty();
    // Waits in both directions: the title must appear when nothing matched and be hidden when
    // something did.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"emptyListTitle"_s)->isVisible() == none; }));
    if (none)
        QCOMPARE(m_app->find(u"emptyListTitle"_s)->property("text").toString(),
                 u"No members match “%1”."_s.arg(search.trimmed()));
}

void AppMembersTest::removingARoleAsksFirst_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("question");

    QTest::newRow("staff") << u"staff"_s << u"permission"_s
                           << u"Remove the staff role from Lorna Bautista?"_s;
    QTest::newRow("administrator") << u"admin"_s << u"admin"_s
                                   << u"Remove the administrator role from Lorna Bautista?"_s;
}

void AppMembersTest::removingARoleAsksFirst()
{
    QFETCH(QString, role);
    QFETCH(QString, column);
    QFETCH(QString, question);
    const SignedIn member = makeAccount(
        {{u"full_name"_s, u"Lorna Bautista"_s}, {u"permission"_s, u"granted"_s}, {u"admin"_s, u"admin"_s}});
    signIn(m_admin);
    const QJsonObject before = rolesOf(member.userId);
    MembersPageState *state = openMembers();
    QVERIFY(state);

    // Cancel changes nothing.
    pressSwitch(state, member, role);
    QVERIFY(waitForConfirmation(true));
    QCOMPARE(m_app->find(u"roleConfirmationText"_s)->property("text").toString(), question);
    QVERIFY(!m_app->find(u"roleConfirmationWarning"_s)->isVisible()); // not the administrator's own
    m_app->click(u"roleConfirmationCancel"_s);
    QVERIFY(waitForConfirmation(false));
    // That nothing is sent cannot be waited for, so a mistaken request is given 300 ms to reach
    // the backend before the roles are read again.
    QTest::qWait(300);
    QCOMPARE(rolesOf(member.userId), before);
    QVERIFY(m_app->find(role + u"Switch-"_s + member.userId)->property("checked").toBool());

    // "Remove" takes the role away, and the other stays.
    pressSwitch(state, member, role);
    QVERIFY(waitForConfirmation(true));
    m_app->click(u"roleConfirmationAccept"_s);
    QVERIFY(waitForConfirmation(false));
    // The dialog may close before the change is stored, so the backend is polled rather than read
    // once.
    QVERIFY(AppWindow::waitUntil([&] { return rolesOf(member.userId).value(column).isNull(); }));
    QJsonObject expected = before;
    // Replaces the value in the copy. For the staff row, {"permission":"granted","admin":"admin"}
    // becomes {"permission":null,"admin":"admin"}, so the comparison also fails if the other role
    // was lost. The null has to be explicit, since an object lacking the key would not be equal.
    expected.insert(column, QJsonValue::Null);
    QCOMPARE(rolesOf(member.userId), expected);
    QVERIFY(AppWindow::waitUntil(
        [&] { return !m_app->find(role + u"Switch-"_s + member.userId)->property("checked").toBool(); }));
    // The role was taken from someone else, so the administrator stays on the members screen,
    // unlike in removingOwnAdministratorRoleWarnsAndLeaves().
    QCOMPARE(m_app->currentScreen(), u"MembersPage"_s);
}

void AppMembersTest::addingARoleActsAtOnce_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QJsonObject>("after");

    QTest::newRow("staff") << u"staff"_s
                           << QJsonObject{{u"permission"_s, u"granted"_s}, {u"admin"_s, QJsonValue::Null}};
    QTest::newRow("administrator") << u"admin"_s
                                   << QJsonObject{{u"permission"_s, QJsonValue::Null},
                                                  {u"admin"_s, u"admin"_s}};
}

void AppMembersTest::addingARoleActsAtOnce()
{
    QFETCH(QString, role);
    QFETCH(QJsonObject, after);
    const SignedIn member = makeAccount({{u"full_name"_s, u"Nestor Aquino"_s}});
    signIn(m_admin);
    MembersPageState *state = openMembers();
    QVERIFY(state);

    pressSwitch(state, member, role);
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->find(role + u"Switch-"_s + member.userId)->property("checked").toBool(); }));
    QVERIFY(!confirmation()->property("visible").toBool());
    // Read once, without polling: by the time the switch shows the role, the backend must have it.
    // The other column must still be null.
    QCOMPARE(rolesOf(member.userId), after);
}

void AppMembersTest::removingOwnAdministratorRoleWarnsAndLeaves()
{
    // No signIn(m_admin) follows, on purpose: this account stays signed in and opens the members
    // screen itself, which makes the card pressed below its own.
    const SignedIn self = makeAccount(
        {{u"full_name"_s, u"Dolores Ramos"_s}, {u"permission"_s, u"granted"_s}, {u"admin"_s, u"admin"_s}});
    MembersPageState *state = openMembers();
    QVERIFY(state);

    pressSwitch(state, self, u"admin"_s);
    QVERIFY(waitForConfirmation(true));
    QCOMPARE(m_app->find(u"roleConfirmationText"_s)->property("text").toString(),
             u"Remove the administrator role from Dolores Ramos?"_s);
    QVERIFY(m_app->find(u"roleConfirmationWarning"_s)->isVisible());
    QCOMPARE(m_app->find(u"roleConfirmationWarning"_s)->property("text").toString(),
             u"You will no longer see the admin panel."_s);
    m_app->click(u"roleConfirmationAccept"_s);

    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(rolesOf(self.userId).value(u"admin"_s).isNull());
    // Losing the administrator role must leave the staff role in place. The account reads its own
    // row here, no longer as an administrator.
    QCOMPARE(rolesOf(self.userId).value(u"permission"_s).toString(), u"granted"_s);
}

void AppMembersTest::lastAdministratorIsKept()
{
    // Every other administrator loses the role for this test, and has it back after it.
    const QJsonArray admins =
        TestBackend::wait(client().from(u"profiles"_s).select(u"id"_s).eq(u"admin"_s, u"admin"_s).execute());
    // Works from the list of administrators read beforehand, so the same accounts are changed and
    // later restored, and skips the shared administrator, who must be the last one left.
    const auto setOthers = [&](const QByteArray &columns) {
        for (const QJsonValue &admin : admins) {
            const QString id = admin.toObject().value(u"id"_s).toString();
            if (id != m_admin.userId)
                setProfileColumns(id, columns);
        }
    };
    setOthers(R"({"admin":null})");
    // A failed QVERIFY returns from the function at once, so the restoring is tied to leaving the
    // scope rather than written as a last step. The guard refers to setOthers and admins, which
    // are declared before it and therefore outlive it.
    const auto restore = qScopeGuard([&] { setOthers(R"({"admin":"admin"})"); });

    MembersPageState *state = openMembers();
    QVERIFY(state);
    pressSwitch(state, m_admin, u"admin"_s);
    QVERIFY(waitForConfirmation(true));
    m_app->click(u"roleConfirmationAccept"_s);
    QVERIFY(waitForMessage(u"The parish must keep at least one administrator."_s));
    QCOMPARE(m_app->currentScreen(), u"MembersPage"_s);
    QCOMPARE(rolesOf(m_admin.userId).value(u"admin"_s).toString(), u"admin"_s);
    // The refused change must not linger on the screen: the switch shows the role that the backend
    // still holds.
    QVERIFY(m_app->find(u"adminSwitch-"_s + m_admin.userId)->property("checked").toBool());
    QVERIFY(AppWindow::waitUntil([&] { return !state->isLoading(); })); // the switches work again
}

// Another administrator gives a role while this one is asked about removing the other: the
// removal takes away only the role it named.
void AppMembersTest::roleGivenWhileAskingIsKept()
{
    const SignedIn member = makeAccount({{u"full_name"_s, u"Nilo Ramos"_s}, {u"permission"_s, u"granted"_s}});
    signIn(m_admin);
    MembersPageState *state = openMembers();
    QVERIFY(state);

    pressSwitch(state, member, u"staff"_s);
    QVERIFY(waitForConfirmation(true));
    setProfileColumns(member.userId, R"({"admin":"admin"})");
    // The new role has to arrive in the list while the question is still open; accepting earlier
    // would not test the overlap. The roles go from staff alone to both, and after the removal to
    // administrator alone. A removal that wrote back both roles as they stood when the question
    // was asked would clear the new one.
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->find(u"adminSwitch-"_s + member.userId)->property("checked").toBool(); }));
    m_app->click(u"roleConfirmationAccept"_s);
    QVERIFY(waitForConfirmation(false));
    QVERIFY(AppWindow::waitUntil([&] { return rolesOf(member.userId).value(u"permission"_s).isNull(); }));
    QCOMPARE(rolesOf(member.userId).value(u"admin"_s).toString(), u"admin"_s);
}

void AppMembersTest::roleChangedElsewhereShowsLive()
{
    const SignedIn member = makeAccount({{u"full_name"_s, u"Imelda Castro"_s}});
    signIn(m_admin);
    MembersPageState *state = openMembers();
    QVERIFY(state);
    QVERIFY(showMember(state, member));
    // Both roles start out empty, so a switch found on later can only have been turned on by the
    // change made below.
    QVERIFY(!m_app->find(u"staffSwitch-"_s + member.userId)->property("checked").toBool());

    // The same administrator, in another window.
    QTemporaryDir sessions;
    // A second client with its own session directory, so signing in here does not touch the
    // application's client. The directory is declared first and so is removed after the client is
    // destroyed.
    const auto other = TestBackend::makeClient(sessions.path());
    TestBackend::wait(other->auth().signInWithPassword(m_admin.email, TestBackend::kPassword));
    TestBackend::wait(
        other->rpc(u"set_member_roles"_s,
                   {{u"p_user_id"_s, member.userId}, {u"p_staff"_s, true}, {u"p_admin"_s, true}}));

    // The page is neither reopened nor reloaded by the test, so the switches can change only if
    // the screen follows the backend by itself.
    QVERIFY(AppWindow::waitUntil([&] {
        return m_app->find(u"staffSwitch-"_s + member.userId)->property("checked").toBool() &&
               m_app->find(u"adminSwitch-"_s + member.userId)->property("checked").toBool();
    }));
}

void AppMembersTest::drawerOffersMembersToAdministrators_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("offered");

    const QByteArray admin = R"({"permission":"granted","admin":"admin"})";
    const QByteArray staff = R"({"permission":"granted","admin":null})";
    QTest::newRow("administrator, home") << admin << u"/home"_s << true;
    // The stipend screen reads only some of the profile's columns.
    QTest::newRow("administrator, stipends") << admin << u"/stipends"_s << true;
    QTest::newRow("administrator, inventory") << admin << u"/inventory"_s << true;
    QTest::newRow("staff, home") << staff << u"/home"_s << false;
    QTest::newRow("staff, stipends") << staff << u"/stipends"_s << false;
}

void AppMembersTest::drawerOffersMembersToAdministrators()
{
    QFETCH(QByteArray, columns);
    QFETCH(QString, route);
    QFETCH(bool, offered);
    m_app->signInNew({.columns = profileColumns(columns), .route = route});

    m_app->click(u"endMenuButton"_s);
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->findObject(u"adminDrawer"_s)->property("opened").toBool(); }));
    QVERIFY(m_app->find(u"drawerFunds"_s)); // today's entries are there for both
    // Hidden, not left out: the drawer's rows stay the same while the flag arrives.
    const QQuickItem *members = m_app->find(u"drawerMembers"_s);
    // The height is checked along with visibility, so an entry that is not offered must not pass
    // as offered by merely existing in the drawer.
    QCOMPARE(members && members->isVisible() && members->height() > 0, offered);
    if (!offered) {
        // Closes the drawer, since the window is shared and the next row begins by clicking a
        // button on the page beneath it.
        QTest::keyClick(m_app->window(), Qt::Key_Escape);
        return;
    }
    m_app->click(u"drawerMembers"_s);
    QVERIFY(m_app->waitForScreen(u"MembersPage"_s));
    // From the drawer the members screen takes the place of the stack, giving depth 1, whereas
    // adminPanelOpensMembers() expects it on top of the panel, at depth 2.
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(m_app->waitForSettled());
}

void AppMembersTest::adminPanelOpensMembers()
{
    QVERIFY(m_app->openRoute(u"/admin"_s));
    m_app->click(u"membersButton"_s);
    QVERIFY(m_app->waitForScreen(u"MembersPage"_s));
    QCOMPARE(m_app->depth(), 2);
    auto *state = m_app->currentPage()->property("pageState").value<MembersPageState *>();
    // The page was reached by a button and not through openMembers(), so the wait for the list is
    // repeated here.
    QVERIFY(AppWindow::waitUntil([&] { return !state->loading(); }));
    QCOMPARE(state->errorText(), QString());
    QVERIFY(showMember(state, m_admin));
}

// The class is declared in a source file, so the output of moc has to be included below for its
// meta-object, through which Qt Test finds the slots to run.
QTEST_MAIN(AppMembersTest)
#include "app_members_test.moc"
