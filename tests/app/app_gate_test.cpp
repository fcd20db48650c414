// The profile load every content screen shares: the access flags, the member drawer's header,
// the drawers themselves, and the failures.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "message_bar.h"
#include "navigator.h"
#include "profile_gate.h"
#include "test_backend.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Signs in users with chosen profile columns and checks what the loaded profile lets the window
// offer: the access flags, the drawers and their buttons, and the name in the member drawer. The
// later tests use the drawers to change screens, then make the profile load fail by deleting the
// row, once with a screen open and once with the loader destroyed first. One window serves all
// tests, so page changes and new messages are judged against what was there before. Loads and
// drawer animations take time, which is why states are waited for before they are checked.
class AppGateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void flagsDecideWhatIsOffered_data();
    void flagsDecideWhatIsOffered();
    void memberDrawerHeaderFollowsTheAvatar_data();
    void memberDrawerHeaderFollowsTheAvatar();
    void drawerItemsClearTheStack_data();
    void drawerItemsClearTheStack();
    void escapeClosesADrawer();
    void missingProfileRowShowsTheDatabaseMessage();
    void closedScreenIgnoresALateAnswer();

private:
    void open(const QString &route);
    // With no messages the index is -1, and value() answers an out-of-range index with an empty
    // string, so this may be polled before the first message arrives.
    QString lastMessage() const { return m_app->shownMessages().value(m_app->shownMessages().size() - 1); }
    std::unique_ptr<AppWindow> m_app;
};

void AppGateTest::initTestCase()
{
    // Skipping here skips all tests of the class, which would otherwise use a null window.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
}

void AppGateTest::init()
{
    // Has to be repeated for each run, because Qt Test clears the patterns at the end of a test
    // function.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

void AppGateTest::open(const QString &route)
{
    QVERIFY(m_app->openRoute(route));
}

void AppGateTest::flagsDecideWhatIsOffered_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<bool>("permissionGranted");
    QTest::addColumn<bool>("isAdmin");

    // Each flag needs its exact word: "granted" for permission, "admin" for the other. Letter case
    // and spaces are not evened out, so "Granted" and "admin " give false just as "denied" does.
    QTest::newRow("member") << R"({"permission":null,"admin":null})"_ba << false << false;
    QTest::newRow("staff") << R"({"permission":"granted"})"_ba << true << false;
    QTest::newRow("admin only") << R"({"admin":"admin"})"_ba << false << true;
    QTest::newRow("staff and admin") << R"({"permission":"granted","admin":"admin"})"_ba << true << true;
    QTest::newRow("other letter case") << R"({"permission":"Granted","admin":"Admin"})"_ba << false << false;
    QTest::newRow("surrounding space")
        << R"({"permission":" granted","admin":"admin "})"_ba << false << false;
    QTest::newRow("other word") << R"({"permission":"denied","admin":"no"})"_ba << false << false;
}

void AppGateTest::flagsDecideWhatIsOffered()
{
    QFETCH(QByteArray, columns);
    QFETCH(bool, permissionGranted);
    QFETCH(bool, isAdmin);
    m_app->signInNew({.columns = profileColumns(columns), .route = u"/home"_s});
    QCOMPARE(m_app->profile()->permissionGranted(), permissionGranted);
    QCOMPARE(m_app->profile()->isAdmin(), isAdmin); // every screen: the admin drawer decides by it
    QCOMPARE(m_app->find(u"endMenuButton"_s)->isVisible(), permissionGranted);
    // Without permission the admin drawer must not exist at all, which is stricter than the hidden
    // button checked above.
    QCOMPARE(m_app->findObject(u"adminDrawer"_s) != nullptr, permissionGranted);
    QCOMPARE(m_app->find(u"addPost"_s)->isVisible(), permissionGranted);
    QVERIFY(m_app->find(u"menuButton"_s)->isVisible()); // the member drawer is everyone's

    // Another screen has to reach the same flags for the same user, so a difference between the
    // two screens' loading would show here.
    open(u"/funds"_s);
    QCOMPARE(m_app->profile()->permissionGranted(), permissionGranted);
    QCOMPARE(m_app->profile()->isAdmin(), isAdmin);
    QCOMPARE(m_app->find(u"endMenuButton"_s)->isVisible(), permissionGranted);

    // Screens that always offer the admin drawer, and those that never do.
    open(u"/inventory"_s);
    QVERIFY(m_app->find(u"endMenuButton"_s)->isVisible());
    open(u"/profile"_s);
    QVERIFY(!m_app->find(u"endMenuButton"_s)->isVisible());
}

void AppGateTest::memberDrawerHeaderFollowsTheAvatar_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<bool>("showsName");
    QTest::addColumn<QString>("fullName");

    QTest::newRow("nothing saved") << "{}"_ba << false << QString();
    // The avatar decides what the header shows, not the name. Here "Maria Santos" is loaded into
    // the profile, yet the drawer still expects the placeholder because avatar_url is empty.
    QTest::newRow("name without avatar")
        << R"({"full_name":"Maria Santos","avatar_url":""})"_ba << false << u"Maria Santos"_s;
    QTest::newRow("name and avatar")
        << R"({"full_name":"Maria Santos","avatar_url":"https://elsewhere.example/a.png"})"_ba << true
        << u"Maria Santos"_s;
}

void AppGateTest::memberDrawerHeaderFollowsTheAvatar()
{
    QFETCH(QByteArray, columns);
    QFETCH(bool, showsName);
    QFETCH(QString, fullName);
    m_app->signInNew({.columns = profileColumns(columns), .route = u"/home"_s});
    QCOMPARE(m_app->profile()->fullNameController()->text(), fullName);
    QMetaObject::invokeMethod(m_app->findObject(u"memberDrawer"_s), "open");
    // A popup's "opened" turns true once its opening transition has ended, so the visibility
    // checks below see the settled drawer.
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->findObject(u"memberDrawer"_s)->property("opened").toBool(); }));
    QCOMPARE(m_app->find(u"drawerFullName"_s)->isVisible(), showsName);
    QCOMPARE(m_app->find(u"drawerFullNamePlaceholder"_s)->isVisible(), !showsName);
    QCOMPARE(m_app->find(u"drawerAvatarPlaceholder"_s)->isVisible(), !showsName);
    if (showsName)
        QCOMPARE(m_app->find(u"drawerFullName"_s)->property("text").toString(), fullName);
    else
        QCOMPARE(m_app->find(u"drawerFullNamePlaceholder"_s)->property("text").toString(), u"Fullname"_s);
}

void AppGateTest::drawerItemsClearTheStack_data()
{
    QTest::addColumn<QString>("drawer");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("screen");

    QTest::newRow("Profile Page") << u"memberDrawer"_s << u"drawerProfile"_s << u"ProfilePage"_s;
    // This row leads from the home screen to the home screen, so the screen's name can't show
    // whether the click did anything.
    QTest::newRow("Home Page, again") << u"memberDrawer"_s << u"drawerHome"_s << u"HomePage"_s;
    QTest::newRow("Donate to Church") << u"memberDrawer"_s << u"drawerDonate"_s << u"DonatePage"_s;
    QTest::newRow("Inventory") << u"adminDrawer"_s << u"drawerInventory"_s << u"InventoryPage"_s;
    QTest::newRow("Records") << u"adminDrawer"_s << u"drawerRecords"_s << u"RecordsPage"_s;
    QTest::newRow("Resource Allocation") << u"adminDrawer"_s << u"drawerAllocation"_s << u"AllocationPage"_s;
    QTest::newRow("Stipends") << u"adminDrawer"_s << u"drawerStipends"_s << u"Stipends"_s;
    QTest::newRow("Church Funds") << u"adminDrawer"_s << u"drawerFunds"_s << u"FundsPage"_s;
}

void AppGateTest::drawerItemsClearTheStack()
{
    QFETCH(QString, drawer);
    QFETCH(QString, item);
    QFETCH(QString, screen);
    m_app->signInNew({.role = Role::Staff, .route = u"/home"_s});
    Navigator::instance()->push(u"PostPage"_s); // something to clear
    QVERIFY(m_app->waitForScreen(u"PostPage"_s));
    Navigator::instance()->pop();
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    // Remembers the page object itself, since a name is not enough when the target is the same
    // screen. QPointer becomes null if the page is destroyed, so the later comparison never
    // touches a dangling address.
    QPointer<QQuickItem> before = m_app->currentPage();

    // Each drawer has its own button. The drawer must be fully open before the item is clicked, or
    // the click could land while it is still sliding in.
    m_app->click(drawer == u"memberDrawer"_s ? u"menuButton"_s : u"endMenuButton"_s);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->findObject(drawer)->property("opened").toBool(); }));
    m_app->click(item);
    // The pointer keeps moving over the window while the screen and its open drawer go away:
    // a drawer destroyed while showing crashed the window's hover handling.
    for (int step = 0; step < 20; ++step) {
        // Twenty steps of 15 ms sweep from (60, 200) to (1010, 390), so the pointer crosses the
        // drawer and the page behind it for about 300 ms while they are being replaced.
        QTest::mouseMove(m_app->window(), QPoint(60 + 50 * step, 200 + 10 * step));
        QTest::qWait(15);
    }
    // This comes before the name check: for "Home Page, again" waitForScreen() alone would be
    // satisfied by the old page.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->currentPage() != before; }));
    QVERIFY(m_app->waitForScreen(screen));
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(m_app->waitForSettled()); // a fresh copy loads its profile again
}

void AppGateTest::escapeClosesADrawer()
{
    // Staff have the permission mark, and without it there would be no admin drawer to find.
    m_app->signInNew({.role = Role::Staff, .route = u"/home"_s});
    for (const QString &drawer : {u"memberDrawer"_s, u"adminDrawer"_s}) {
        QObject *popup = m_app->findObject(drawer);
        QMetaObject::invokeMethod(popup, "open");
        QVERIFY(AppWindow::waitUntil([&] { return popup->property("opened").toBool(); }));
        QTest::keyClick(m_app->window(), Qt::Key_Escape);
        // "visible" stays true during the closing transition, so waiting for it to turn false
        // means the drawer is entirely gone before the next one opens. The screen check after it
        // shows that Escape closed the drawer and did not leave the page.
        QVERIFY(AppWindow::waitUntil([&] { return !popup->property("visible").toBool(); }));
        QCOMPARE(m_app->currentScreen(), u"HomePage"_s);
    }
}

void AppGateTest::missingProfileRowShowsTheDatabaseMessage()
{
    const QString userId = m_app->signInNew().userId;
    serviceRequest("DELETE", u"/rest/v1/profiles?id=eq."_s + userId);
    QString expected;
    // The expected text is taken from the database by making a query that must fail, since
    // single() finds no row. This keeps the database's wording out of the test, and the check
    // below catches a query that did not fail.
    try {
        TestBackend::wait(client().from(u"profiles"_s).select(u"*"_s).eq(u"id"_s, userId).single());
    } catch (const Supabase::DatabaseError &e) {
        expected = e.message();
    }
    QVERIFY(!expected.isEmpty());

    open(u"/home"_s);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == expected; }));
    // After a failed load the profile must hold empty values and no permission, so nothing from an
    // earlier user remains.
    QCOMPARE(m_app->profile()->fullNameController()->text(), QString());
    QCOMPARE(m_app->profile()->userAvatarUrl(), QString());
    QVERIFY(!m_app->profile()->permissionGranted());

    // The funds screen words its failure its own way.
    open(u"/funds"_s);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == u"Failed to fetch profile: "_s + expected; }));
}

void AppGateTest::closedScreenIgnoresALateAnswer()
{
    const QString userId = m_app->signInNew().userId;
    serviceRequest("DELETE", u"/rest/v1/profiles?id=eq."_s + userId); // a load that would complain
    // Messages still queued by earlier screens (the funds screen reports its own read) come first.
    QVERIFY(AppWindow::waitUntil([] { return !MessageBar::instance()->showing(); }));
    const qsizetype messagesBefore = m_app->shownMessages().size();
    auto *gate = new ProfileGate;
    bool loaded = false;
    // The lambda writes to a local variable by reference. That holds because the gate, and the
    // connection with it, is deleted before this function returns.
    connect(gate, &ProfileGate::loaded, this, [&] { loaded = true; });
    gate->load();
    // Proves that the request is still under way. Had it already finished, deleting the gate would
    // say nothing about a late answer.
    QVERIFY(gate->isLoading());
    delete gate; // the screen closes before the answer
    // Nothing is expected to happen, so there is no condition to wait for; a full second gives the
    // answer time to arrive and do harm if it could.
    QTest::qWait(1000);
    QVERIFY(!loaded);
    QCOMPARE(m_app->shownMessages().size(), messagesBefore);
}

// Supplies main(), and the moc file below is included because the Q_OBJECT class is defined in
// this source file.
QTEST_MAIN(AppGateTest)
#include "app_gate_test.moc"
