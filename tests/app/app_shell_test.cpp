// The app's shell: the route table, the navigation stack, the window's message bar, and what every
// list screen shows before and without rows.

#include "app_window.h"
#include "message_bar.h"
#include "my_app.h"
#include "navigator.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

using namespace Qt::StringLiterals;

// Drives one real application window and checks its route table, navigation stack, message bar and
// empty lists. The tests share the window made in initTestCase and the Navigator and MessageBar
// singletons, so each test starts from the screen and the messages the previous one left. For that
// reason tests open the route they need first, and those that count or measure messages wait until
// the bar is idle. Qt Test runs the slots in the order declared here, and the check of the start
// screen needs its place ahead of the tests that navigate.
class AppShellTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void everyViewCompiles();
    void startsOnTheStartScreen();
    void routeTable_data();
    void routeTable();
    void everyRouteOpensItsScreenAlone_data();
    void everyRouteOpensItsScreenAlone();
    void directOnlyScreensHaveNoRoute();
    void unknownRouteOpensNothing();
    void clearAndOpenLeavesOneScreen();
    void messagesInQuickSuccessionAreAllShownInOrder();
    void messageOutlivesTheScreenThatShowedIt();
    void messageShowsAboveDrawersAndDialogs_data();
    void messageShowsAboveDrawersAndDialogs();
    void messageTakesNoFocusNorInputAroundIt();
    void emptyListSaysSo_data();
    void emptyListSaysSo();

private:
    // Null until initTestCase has run. QTEST_MAIN makes the application object before the test
    // object, so at the end the window is destroyed while the application still exists.
    std::unique_ptr<AppWindow> m_app;
};

// Runs before every test function and every data row. Qt Test forgets the failOnWarning patterns
// when a test function ends, so setting the pattern once in initTestCase would not cover the
// tests.
void AppShellTest::init()
{
    // QML errors (a missing property, a type that does not load) fail the test that causes them.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

void AppShellTest::initTestCase()
{
    m_app = std::make_unique<AppWindow>();
}

// Compiles each QML file without creating an object from it, so a view that no other test opens is
// still checked. The engine is separate from the window's but gets the same set-up.
void AppShellTest::everyViewCompiles()
{
    QQmlEngine engine;
    MyApp::setUpEngine(engine);
    QDirIterator files(u":/Vellmoor"_s, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        // The iterator yields resource paths such as ":/Vellmoor/A.qml", while QUrl needs the
        // scheme spelled out, so "qrc" is put in front to give "qrc:/Vellmoor/A.qml".
        QQmlComponent component(&engine, QUrl(u"qrc"_s + path));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        ++count;
    }
    // With a wrong resource path the loop above would run zero times and pass without checking a
    // thing; requiring at least 31 files rules that out.
    QVERIFY(count > 30);
}

// Holds only while nothing has navigated yet: depth 1 means the start screen was opened alone by
// the window itself.
void AppShellTest::startsOnTheStartScreen()
{
    QCOMPARE(m_app->currentScreen(), u"Authscreen"_s);
    QCOMPARE(m_app->depth(), 1);
    QCOMPARE(m_app->window()->title(), u"Vellmoor Parish App"_s);
}

void AppShellTest::routeTable_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("screen"); // empty: no such route

    QTest::newRow("/") << u"/"_s << u"LoginPage"_s;
    QTest::newRow("/home") << u"/home"_s << u"HomePage"_s;
    QTest::newRow("/registration") << u"/registration"_s << u"RegistrationPage"_s;
    QTest::newRow("/start") << u"/start"_s << u"Authscreen"_s;
    QTest::newRow("/profile") << u"/profile"_s << u"ProfilePage"_s;
    QTest::newRow("/donate") << u"/donate"_s << u"DonatePage"_s;
    QTest::newRow("/allocate") << u"/allocate"_s << u"AllocationPage"_s;
    QTest::newRow("/inventory") << u"/inventory"_s << u"InventoryPage"_s;
    QTest::newRow("/stipends") << u"/stipends"_s << u"Stipends"_s;
    QTest::newRow("/postscreen") << u"/postscreen"_s << u"PostPage"_s;
    QTest::newRow("/item") << u"/item"_s << u"AddItemPage"_s;
    QTest::newRow("/records") << u"/records"_s << u"RecordsPage"_s;
    QTest::newRow("/irecords") << u"/irecords"_s << u"InventoryRecords"_s;
    QTest::newRow("/drecords") << u"/drecords"_s << u"DonationRecords"_s;
    QTest::newRow("/admin") << u"/admin"_s << u"AdminPanel"_s;
    QTest::newRow("/funds") << u"/funds"_s << u"FundsPage"_s;
    QTest::newRow("adminstipend") << u"adminstipend"_s << u"AdminStipend"_s;
    // Names are matched exactly. This route is the one written without a leading slash, so the
    // form with the slash must be unknown, just as "home" without its slash is.
    QTest::newRow("/adminstipend is not a route") << u"/adminstipend"_s << QString();
    QTest::newRow("no slash on another route") << u"home"_s << QString();
    QTest::newRow("trailing slash") << u"/home/"_s << QString();
    QTest::newRow("letter case") << u"/Home"_s << QString();
    QTest::newRow("empty") << QString() << QString();
}

void AppShellTest::routeTable()
{
    QFETCH(QString, route);
    QFETCH(QString, screen);
    QCOMPARE(Navigator::screenForRoute(route), screen);
}

// The rows come from the route table itself, so a newly added route is opened here without any
// edit, whereas routeTable_data spells out the expected screens by hand.
void AppShellTest::everyRouteOpensItsScreenAlone_data()
{
    QTest::addColumn<QString>("route");
    for (const Route &entry : Navigator::routes())
        QTest::newRow(qPrintable(entry.name)) << entry.name;
}

void AppShellTest::everyRouteOpensItsScreenAlone()
{
    QFETCH(QString, route);
    // Nobody is signed in, so content screens report their failed profile load; that is fine here.
    QVERIFY(Navigator::instance()->clearAndOpenNamed(route));
    QVERIFY(m_app->waitForScreen(Navigator::screenForRoute(route)));
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(m_app->waitForSettled());
}

// Checks both halves for each screen: no route entry points at it, and pushing it by its screen
// name still works. push takes a screen name where pushNamed takes a route name.
void AppShellTest::directOnlyScreensHaveNoRoute()
{
    for (const QString &screen : {u"UpdateFunds"_s, u"EditItemPage"_s, u"AllocationFormPage"_s}) {
        for (const Route &entry : Navigator::routes())
            QVERIFY2(entry.screen != screen, qPrintable(entry.name));
        // ...and yet they open directly, on top of the current screen.
        Navigator::instance()->clearAndOpenNamed(u"/start"_s);
        // The start screen was opened alone just before, in every pass, so this push gives depth 1
        // + 1 = 2 whatever the previous pass left on the stack.
        QVERIFY(Navigator::instance()->push(screen));
        QVERIFY(m_app->waitForScreen(screen));
        QCOMPARE(m_app->depth(), 2);
    }
}

void AppShellTest::unknownRouteOpensNothing()
{
    Navigator::instance()->clearAndOpenNamed(u"/start"_s);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    // The expected warning has to be announced before the call that logs it; Qt Test also fails
    // the test if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, "No route named /adminstipend");
    QVERIFY(!Navigator::instance()->pushNamed(u"/adminstipend"_s));
    QTest::ignoreMessage(QtWarningMsg, "No route named /nowhere");
    // Of the two calls this is the more delicate one: the name must be looked up before the stack
    // is cleared, or an unknown route would leave the window without a screen.
    QVERIFY(!Navigator::instance()->clearAndOpenNamed(u"/nowhere"_s));
    // Gives a navigation started by mistake some turns of the event loop to show itself before the
    // stack is checked for being unchanged.
    QTest::qWait(50);
    QCOMPARE(m_app->currentScreen(), u"Authscreen"_s);
    QCOMPARE(m_app->depth(), 1);
}

void AppShellTest::clearAndOpenLeavesOneScreen()
{
    Navigator::instance()->clearAndOpenNamed(u"/start"_s);
    Navigator::instance()->pushNamed(u"/"_s);
    Navigator::instance()->pushNamed(u"/registration"_s);
    QVERIFY(m_app->waitForScreen(u"RegistrationPage"_s));
    QCOMPARE(m_app->depth(), 3);
    // Replaces all three screens opened above, so the depth falls from 3 to 1 instead of rising to
    // 4.
    Navigator::instance()->clearAndOpenNamed(u"/"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    QCOMPARE(m_app->depth(), 1);
    // The sign-in screen's "Sign Up" link does the same.
    m_app->click(u"signUpLinkLink"_s);
    QVERIFY(m_app->waitForScreen(u"RegistrationPage"_s));
    QCOMPARE(m_app->depth(), 1);
}

void AppShellTest::messagesInQuickSuccessionAreAllShownInOrder()
{
    QVERIFY(AppWindow::waitUntil([] { return !MessageBar::instance()->showing(); }));
    // The window's record of messages grows over the whole run, so the comparison at the end looks
    // only at the part after this position.
    const qsizetype before = m_app->shownMessages().size();
    showErrorSnackBar(u"first"_s);
    showErrorSnackBar(u"second"_s);
    showPlainSnackBar(u"third"_s);
    // Read right after three calls in a row: the first message keeps the bar, and the other two
    // wait their turn instead of overwriting it.
    QCOMPARE(MessageBar::instance()->text(), u"first"_s);
    QVERIFY(AppWindow::waitUntil([] { return !MessageBar::instance()->showing(); }));
    QCOMPARE(m_app->shownMessages().mid(before), (QStringList{u"first"_s, u"second"_s, u"third"_s}));
}

void AppShellTest::messageOutlivesTheScreenThatShowedIt()
{
    QVERIFY(AppWindow::waitUntil([] { return !MessageBar::instance()->showing(); }));
    Navigator::instance()->clearAndOpenNamed(u"/registration"_s);
    QVERIFY(m_app->waitForScreen(u"RegistrationPage"_s));
    showErrorSnackBar(u"Confirm your account"_s);
    // The screen under the message is swapped while the message is still up. A bar owned by the
    // registration screen would vanish with it.
    Navigator::instance()->replaceNamed(u"/"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    QQuickItem *bar = m_app->find(u"messageBar"_s);
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(m_app->find(u"messageBarText"_s)->property("text").toString(), u"Confirm your account"_s);
}

void AppShellTest::messageShowsAboveDrawersAndDialogs_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<QString>("route");
    // Needed where the popup belongs to a screen that has no route: AllocationFormPage can only be
    // pushed by name once the route's own screen is open.
    QTest::addColumn<QString>("screen"); // opened on top of the route's, or empty
    QTest::addColumn<QString>("popup");

    QTest::newRow("member drawer") << Role::Member << u"/home"_s << QString() << u"memberDrawer"_s;
    QTest::newRow("admin drawer") << Role::Staff << u"/home"_s << QString() << u"adminDrawer"_s;
    QTest::newRow("date picker") << Role::Staff << u"/allocate"_s << u"AllocationFormPage"_s
                                 << u"datePicker"_s;
}

void AppShellTest::messageShowsAboveDrawersAndDialogs()
{
    QFETCH(Role, role);
    QFETCH(QString, route);
    QFETCH(QString, screen);
    QFETCH(QString, popup);
    QVERIFY(AppWindow::waitUntil([] { return !MessageBar::instance()->showing(); }));
    m_app->signInNew({.role = role, .route = route});
    if (!screen.isEmpty()) {
        QVERIFY(Navigator::instance()->push(screen));
        QVERIFY(m_app->waitForScreen(screen));
    }
    // Popups in Qt Quick Controls are plain objects and not items, hence findObject here and find
    // for the items drawn inside them.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->findObject(popup) != nullptr; }));
    QObject *drawer = m_app->findObject(popup);
    QMetaObject::invokeMethod(drawer, "open");
    // "opened" turns true only once the opening transition has finished, unlike "visible", so the
    // window is not grabbed halfway through an animation.
    QVERIFY(AppWindow::waitUntil([&] { return drawer->property("opened").toBool(); }));

    // Long enough that the message cannot time out during the steps below; the end of the test
    // sets a short time again for the tests that wait for the bar to go away.
    MessageBar::instance()->setDisplayTime(60000);
    showErrorSnackBar(u"Saved"_s);
    QObject *barPopup = m_app->findObject(u"messageBarPopup"_s);
    QVERIFY(AppWindow::waitUntil([&] { return barPopup->property("opened").toBool(); }));
    QQuickItem *bar = m_app->find(u"messageBar"_s);
    QVERIFY(bar->isVisible());

    // Where the bar and the popup overlap (the popup's left side, away from the centred text),
    // the window shows the bar's own colour: neither covered nor dimmed.
    auto *panel = drawer->property("background").value<QQuickItem *>();
    // The popup's panel and the bar have different parents, so both rectangles are taken to scene
    // coordinates before they are compared.
    const QRectF popupArea = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    const QRectF barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    // 20 to the right of the popup's left edge, at half the bar's height. A popup starting at x =
    // 0 and a bar centred on y = 700 give the point (20, 700).
    const QPoint sample(int(popupArea.left()) + 20, int(barArea.center().y()));
    QVERIFY2(barArea.contains(sample), "the sample point lies on the bar");
    // The image is indexed with scene coordinates, which equal its pixels when the device pixel
    // ratio is 1.
    const QImage shown = m_app->window()->grabWindow();
    QCOMPARE(QColor(shown.pixel(sample)), bar->property("color").value<QColor>());

    // A press outside the bar still reaches what lies under it: here it closes the popup.
    QTest::mouseClick(m_app->window(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(m_app->window()->width() / 2, 30));
    // "visible" stays true during the closing transition, so waiting for it to turn false means
    // the popup is gone completely. The message must survive the same press.
    QVERIFY(AppWindow::waitUntil([&] { return !drawer->property("visible").toBool(); }));
    QVERIFY(MessageBar::instance()->showing());
    MessageBar::instance()->dismiss();
    MessageBar::instance()->setDisplayTime(300);
}

void AppShellTest::messageTakesNoFocusNorInputAroundIt()
{
    QVERIFY(AppWindow::waitUntil([] { return !MessageBar::instance()->showing(); }));
    Navigator::instance()->clearAndOpenNamed(u"/"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    m_app->type(u"email"_s, u"ana"_s);
    MessageBar::instance()->setDisplayTime(60000);
    showErrorSnackBar(u"Confirm your account"_s);
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->findObject(u"messageBarPopup"_s)->property("opened").toBool(); }));
    // Typing goes on in the field that had focus...
    for (const char character : {'@', 'x'})
        QTest::keyClick(m_app->window(), character);
    // The keys went to the window and not to a named field, so they complete "ana" to "ana@x" only
    // if opening the bar left the focus in the email field.
    QCOMPARE(m_app->find(u"emailInput"_s)->property("text").toString(), u"ana@x"_s);
    // ...and a click beside the bar reaches the screen.
    m_app->click(u"passwordInput"_s);
    QCOMPARE(m_app->window()->activeFocusItem(), m_app->find(u"passwordInput"_s));
    QVERIFY(MessageBar::instance()->showing());
    MessageBar::instance()->dismiss();
    MessageBar::instance()->setDisplayTime(300);
}

void AppShellTest::emptyListSaysSo_data()
{
    QTest::addColumn<Role>("role");
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("spinner");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("hint"); // empty: none shown

    const QString noPosts = u"No announcements yet."_s;
    const QString noItems = u"No items yet."_s;
    const QString noAllocations = u"No allocations yet."_s;
    QTest::newRow("feed, staff") << Role::Staff << u"/home"_s << u"feedSpinner"_s << noPosts
                                 << u"Press + to post the first one."_s;
    // The hint speaks of the + button, and the member rows expect none: same title, but the hint
    // label stays hidden.
    QTest::newRow("feed, member") << Role::Member << u"/home"_s << u"feedSpinner"_s << noPosts << QString();
    QTest::newRow("inventory, staff") << Role::Staff << u"/inventory"_s << u"inventorySpinner"_s << noItems
                                      << u"Press + to add the first one."_s;
    QTest::newRow("inventory, member")
        << Role::Member << u"/inventory"_s << u"inventorySpinner"_s << noItems << QString();
    QTest::newRow("allocations, staff") << Role::Staff << u"/allocate"_s << u"allocationsSpinner"_s
                                        << noAllocations << u"Press + to allocate funds to an event."_s;
    QTest::newRow("allocations, member")
        << Role::Member << u"/allocate"_s << u"allocationsSpinner"_s << noAllocations << QString();
    QTest::newRow("inventory history, staff")
        << Role::Staff << u"/irecords"_s << u"historySpinner"_s << u"No changes recorded yet."_s << QString();
    QTest::newRow("users stipend, administrator") << Role::Administrator << u"adminstipend"_s
                                                  << u"entriesSpinner"_s << u"No members yet."_s << QString();
}

// A new parish: the seed holds only the funds row, and other tests' rows are taken away here.
void AppShellTest::emptyListSaysSo()
{
    QFETCH(Role, role);
    QFETCH(QString, route);
    QFETCH(QString, spinner);
    QFETCH(QString, title);
    QFETCH(QString, hint);
    serviceRequest("DELETE", u"/rest/v1/posts?id=gt.0"_s);
    serviceRequest("DELETE", u"/rest/v1/inventory_history?id=gt.0"_s);
    serviceRequest("DELETE", u"/rest/v1/inventory?item_id=gt.0"_s);
    serviceRequest("DELETE", u"/rest/v1/allocations?id=gt.0"_s);
    // The stipend list shows the members who have a permission value: nobody has one yet.
    serviceRequest("PATCH", u"/rest/v1/profiles?permission=not.is.null"_s, R"({"permission":null})");
    // No route is passed, because the test opens it itself in order to look at the screen before
    // its list arrives.
    m_app->signInNew({.role = role});

    Navigator::instance()->clearAndOpenNamed(route);
    // The screen is made at once; its list cannot have come yet.
    QVERIFY(m_app->find(spinner)->isVisible());
    // Checked without any wait in between: while the answer is still open, the screen must not
    // claim that there are no rows.
    QVERIFY(!m_app->find(u"emptyListTitle"_s)->isVisible());

    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"emptyListTitle"_s)->isVisible(); }));
    QVERIFY(m_app->waitForSettled());
    QVERIFY(!m_app->find(spinner)->isVisible());
    QCOMPARE(m_app->find(u"emptyListTitle"_s)->property("text").toString(), title);
    QQuickItem *hintLabel = m_app->find(u"emptyListHint"_s);
    // The label is found even when no hint is due, so its visibility is what tells the two cases
    // apart, and its text is compared only where a hint is expected.
    QCOMPARE(hintLabel->isVisible(), !hint.isEmpty());
    if (!hint.isEmpty())
        QCOMPARE(hintLabel->property("text").toString(), hint);
}

QTEST_MAIN(AppShellTest)
#include "app_shell_test.moc"
