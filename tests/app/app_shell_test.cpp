// The app's shell: the route table, the navigation stack and the window's message bar.

#include "app_window.h"

#include "message_bar.h"
#include "my_app.h"
#include "navigator.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

using namespace Qt::StringLiterals;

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

private:
    std::unique_ptr<AppWindow> m_app;
};

void AppShellTest::init()
{
    // QML errors (a missing property, a type that does not load) fail the test that causes them.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

void AppShellTest::initTestCase()
{
    m_app = std::make_unique<AppWindow>();
}

void AppShellTest::everyViewCompiles()
{
    QQmlEngine engine;
    MyApp::setUpEngine(engine);
    QDirIterator files(u":/Vellmoor"_s, {u"*.qml"_s}, QDir::Files, QDirIterator::Subdirectories);
    int count = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        QQmlComponent component(&engine, QUrl(u"qrc"_s + path));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        ++count;
    }
    QVERIFY(count > 30);
}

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

void AppShellTest::directOnlyScreensHaveNoRoute()
{
    for (const QString &screen : {u"UpdateFunds"_s, u"EditItemPage"_s, u"AllocationFormPage"_s}) {
        for (const Route &entry : Navigator::routes())
            QVERIFY2(entry.screen != screen, qPrintable(entry.name));
        // ...and yet they open directly, on top of the current screen.
        Navigator::instance()->clearAndOpenNamed(u"/start"_s);
        QVERIFY(Navigator::instance()->push(screen));
        QVERIFY(m_app->waitForScreen(screen));
        QCOMPARE(m_app->depth(), 2);
    }
}

void AppShellTest::unknownRouteOpensNothing()
{
    Navigator::instance()->clearAndOpenNamed(u"/start"_s);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    QTest::ignoreMessage(QtWarningMsg, "No route named /adminstipend");
    QVERIFY(!Navigator::instance()->pushNamed(u"/adminstipend"_s));
    QTest::ignoreMessage(QtWarningMsg, "No route named /nowhere");
    QVERIFY(!Navigator::instance()->clearAndOpenNamed(u"/nowhere"_s));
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
    const qsizetype before = m_app->shownMessages().size();
    showErrorSnackBar(u"first"_s);
    showErrorSnackBar(u"second"_s);
    showPlainSnackBar(u"third"_s);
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
    Navigator::instance()->replaceNamed(u"/"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    QQuickItem *bar = m_app->find(u"messageBar"_s);
    QVERIFY(bar);
    QVERIFY(bar->isVisible());
    QCOMPARE(m_app->find(u"messageBarText"_s)->property("text").toString(), u"Confirm your account"_s);
}

QTEST_MAIN(AppShellTest)
#include "app_shell_test.moc"
