// Signing in, signing up and logging out, through the real window against the real backend; and,
// on this parish that sends no mail, a forgotten password left to the parish office.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "http/http_client.h"
#include "message_bar.h"
#include "my_app.h"
#include "navigator.h"
#include "registration_page.h"
#include "test_backend.h"

#include <QtTest>
#include <csignal>
#include <sys/types.h>

using namespace Qt::StringLiterals;

// Drives one application window through sign-in, sign-up and logout, and judges the outcome by
// screen name, navigator depth, message texts and the client's session. The window is made once in
// initTestCase, so the message list and the session that one slot leaves behind are there for the
// next. openSignIn and newAccount bring a slot to a known screen with a fresh user, after which
// the slot types, clicks and polls until the answer shows. Slots run in the order declared, and
// storedSessionStillStartsAtTheStartScreen needs the session of a sign-in slot before it.
class AppAccountsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs initTestCase once, and init before each test function and again before each of
    // its data rows.
    void initTestCase();
    void init();
    void signInWithEmptyFieldsShowsBothMessagesAndSendsNothing();
    void signInWithWrongPasswordShowsTheServersText();
    void signInLandsOnTheFeedOverTheSignInScreen();
    void twoEntersSendOneSignIn();
    void forgottenPasswordIsLeftToTheParishOffice();
    void storedSessionStillStartsAtTheStartScreen();
    void signUpSendsTheUserToSignIn();
    void signUpRefusalShowsTheServersText_data();
    void signUpRefusalShowsTheServersText();
    void signUpThatCannotReachTheBackendEndsIdle();
    void signUpAnsweredAfterLeavingOpensNothing_data();
    void signUpAnsweredAfterLeavingOpensNothing();
    void logoutSignsOutAndForgetsTheSession();
    void logoutLeavesAtOnceWhenTheBackendHangs();

private:
    // Leaves the start screen with sign-in on top of it, which is depth 2.
    void openSignIn();
    QString newAccount();
    // With no message shown yet the index is -1, for which value() gives an empty string where
    // at() would assert.
    QString lastMessage() const { return m_app->shownMessages().value(m_app->shownMessages().size() - 1); }
    // Made in initTestCase and shared by the slots. QTEST_MAIN destroys the test object before the
    // application object, so the window goes while the application still exists.
    std::unique_ptr<AppWindow> m_app;
};

void AppAccountsTest::initTestCase()
{
    // A skip in initTestCase skips the test functions as well, so none of them runs with m_app
    // still null.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
}

void AppAccountsTest::init()
{
    // A warning that starts with "qrc:/", as the QML engine's warnings about compiled-in files do,
    // fails the running test. Qt Test drops these patterns after each test function, so they are
    // set here and not in initTestCase.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

void AppAccountsTest::openSignIn()
{
    // Emptying the stack first makes later depth checks independent of where the previous slot
    // ended.
    Navigator::instance()->clearAndOpenNamed(u"/start"_s);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    m_app->click(u"loginStartButton"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
}

QString AppAccountsTest::newAccount()
{
    // A fresh address for each call keeps accounts of different slots and runs from colliding.
    const QString email = TestBackend::uniqueEmail(u"member"_s);
    // The account comes from the admin command and not from the sign-up screen, so the window
    // stays where it is.
    TestBackend::admin({u"user"_s, u"add"_s, email, u"--password"_s, TestBackend::kPassword});
    return email;
}

void AppAccountsTest::signInWithEmptyFieldsShowsBothMessagesAndSendsNothing()
{
    openSignIn();
    const qsizetype messagesBefore = m_app->shownMessages().size();
    m_app->click(u"loginButton"_s);
    // Read straight after the click with no wait, so the form has to set both texts within the
    // click itself.
    QCOMPARE(m_app->find(u"emailError"_s)->property("text").toString(), u"Enter your Email Address......"_s);
    QCOMPARE(m_app->find(u"passwordError"_s)->property("text").toString(), u"Enter your Password......"_s);
    // Something that must not happen gives nothing to wait for. These 200 ms of event loop give a
    // stray request or message time to show itself before the checks below.
    QTest::qWait(200);
    QVERIFY(m_app->find(u"loginButton"_s)->isVisible()); // never went busy
    QCOMPARE(m_app->shownMessages().size(), messagesBefore);
    QCOMPARE(m_app->currentScreen(), u"LoginPage"_s);
}

void AppAccountsTest::signInWithWrongPasswordShowsTheServersText()
{
    const QString email = newAccount();
    openSignIn();
    m_app->type(u"email"_s, email);
    m_app->type(u"password"_s, u"not the password"_s);
    m_app->click(u"loginButton"_s);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == u"Invalid login credentials"_s; }));
    // The message and the end of the busy state are waited for separately, so their order does not
    // matter. The button is hidden while a sign-in is under way.
    QVERIFY(m_app->waitUntil([&] { return m_app->find(u"loginButton"_s)->isVisible(); }));
    QCOMPARE(m_app->currentScreen(), u"LoginPage"_s);
    // A refused sign-in keeps the typed address, unlike sign-up, which empties its fields at the
    // press.
    QCOMPARE(m_app->find(u"emailInput"_s)->property("text").toString(), email);
}

void AppAccountsTest::signInLandsOnTheFeedOverTheSignInScreen()
{
    const QString email = newAccount();
    openSignIn();
    m_app->type(u"email"_s, email);
    m_app->type(u"password"_s, TestBackend::kPassword);
    m_app->pressEnter(); // Enter in a field submits the form
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    QCOMPARE(m_app->depth(), 3); // start, sign-in, feed
    // The slot ends signed in, and the session stays with the client for the slots that follow.
    QVERIFY(client().auth().currentSession().has_value());
}

void AppAccountsTest::twoEntersSendOneSignIn()
{
    const QString email = newAccount();
    openSignIn();
    m_app->type(u"email"_s, email);
    m_app->type(u"password"_s, TestBackend::kPassword);
    // Made before the first Enter so that both presses fall within its life.
    const SentRequests signIns("POST", u"/auth/v1/token?grant_type=password"_s);
    m_app->pressEnter();
    QVERIFY(m_app->find(u"busy"_s)->isVisible()); // the first is on its way, and the field still has focus
    m_app->pressEnter();
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    // One request for two presses: the second Enter came while the first was under way and added
    // none.
    QCOMPARE(signIns.settled(), 1);
    QCOMPARE(m_app->depth(), 3); // one feed over the sign-in screen
}

void AppAccountsTest::forgottenPasswordIsLeftToTheParishOffice()
{
    openSignIn();
    // Polled, since the text need not be visible the moment the screen is up. The link is checked
    // only afterwards, when the screen has made its choice.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"askParishOffice"_s)->isVisible(); }));
    QCOMPARE(m_app->find(u"askParishOffice"_s)->property("text").toString(),
             u"Ask your parish office to reset your password."_s);
    // The link is expected to exist but be hidden; find() has to return an item here, because its
    // result is dereferenced.
    QVERIFY(!m_app->find(u"forgotPasswordLink"_s)->isVisible());
}

void AppAccountsTest::storedSessionStillStartsAtTheStartScreen()
{
    // Nothing in this slot signs in. It stands on the session left by the earlier sign-in slots
    // and stops here without one.
    QVERIFY(client().auth().currentSession().has_value());
    const QString userId = client().auth().currentUserId();
    // As a new run of the app: the client is made again from the stored session.
    TestBackend::wait(MyApp::instance()->start());
    QCOMPARE(MyApp::instance()->status(), MyApp::Ready);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    // The start screen is alone on the stack, even though a session is present.
    QCOMPARE(m_app->depth(), 1);
    // Comparing the id, and not just the presence of a session, shows that the same user came
    // back.
    QCOMPARE(client().auth().currentUserId(), userId);
}

void AppAccountsTest::signUpSendsTheUserToSignIn()
{
    // Sign-up is opened as the only screen, so a depth of 1 after the move to LoginPage means it
    // was replaced and not covered.
    Navigator::instance()->clearAndOpenNamed(u"/registration"_s);
    QVERIFY(m_app->waitForScreen(u"RegistrationPage"_s));
    m_app->type(u"email"_s, TestBackend::uniqueEmail(u"newcomer"_s));
    m_app->type(u"password"_s, TestBackend::kPassword);
    m_app->click(u"registerButton"_s);
    // The fields are emptied at once, whatever comes of it.
    QCOMPARE(m_app->find(u"emailInput"_s)->property("text").toString(), QString());
    QCOMPARE(m_app->find(u"passwordInput"_s)->property("text").toString(), QString());
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    QCOMPARE(m_app->depth(), 1); // in the sign-up screen's place
    QCOMPARE(lastMessage(), u"Confirm your account"_s);
    // The field now belongs to LoginPage: the address typed at sign-up is not carried over.
    QCOMPARE(m_app->find(u"emailInput"_s)->property("text").toString(), QString());
}

void AppAccountsTest::signUpRefusalShowsTheServersText_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    // Empty when the form itself refuses. The test then expects no new message and looks at the
    // field named in fieldError.
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("fieldError"); // objectName of a field message expected instead

    // newAccount() runs while the table is being built, so the address is already taken when the
    // row is tried.
    QTest::newRow("address taken") << newAccount() << TestBackend::kPassword << u"User already registered"_s
                                   << QString();
    // Three characters get past the form, which only objects to an empty password, and are refused
    // by the server.
    QTest::newRow("password too short") << TestBackend::uniqueEmail(u"short"_s) << u"abc"_s
                                        << u"Password should be at least 6 characters."_s << QString();
    QTest::newRow("only the e-mail") << TestBackend::uniqueEmail(u"half"_s) << QString() << QString()
                                     << u"passwordError"_s;
}

void AppAccountsTest::signUpRefusalShowsTheServersText()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, fieldError);
    Navigator::instance()->clearAndOpenNamed(u"/registration"_s);
    QVERIFY(m_app->waitForScreen(u"RegistrationPage"_s));
    // Taken before the press, for the exact count at the end.
    const qsizetype messagesBefore = m_app->shownMessages().size();
    m_app->type(u"email"_s, email);
    if (!password.isEmpty())
        m_app->type(u"password"_s, password);
    m_app->click(u"registerButton"_s);
    if (!message.isEmpty())
        QVERIFY2(AppWindow::waitUntil([&] { return lastMessage() == message; }), qPrintable(lastMessage()));
    else
        QCOMPARE(m_app->find(fieldError)->property("text").toString(), u"Please enter your Password....."_s);
    QVERIFY(m_app->waitUntil([&] { return m_app->find(u"registerButton"_s)->isVisible(); }));
    QCOMPARE(m_app->currentScreen(), u"RegistrationPage"_s);
    QCOMPARE(m_app->find(u"emailInput"_s)->property("text").toString(), QString());
    QCOMPARE(m_app->find(u"passwordInput"_s)->property("text").toString(), QString());
    // lastMessage() alone could match an old message with the same text. The count proves that
    // this press added exactly one, for example 4 to 5, or none when the form refused.
    QCOMPARE(m_app->shownMessages().size(), messagesBefore + (message.isEmpty() ? 0 : 1));
}

void AppAccountsTest::signUpThatCannotReachTheBackendEndsIdle()
{
    // Port 1 on the loopback: the connection is refused, a failure that is not the service's.
    Supabase::Client unreachable(QUrl(u"http://127.0.0.1:1"_s), TestBackend::info().anonKey);
    // Kept before the swap, since client() returns the unreachable one from the next line on.
    Supabase::Client &real = client();
    setClient(&unreachable);
    // The screen's state is used without its page or the navigator. Declared after `unreachable`,
    // it is destroyed first, so the client outlives it.
    RegistrationPageState screen;
    screen.email()->setText(u"someone@example.org"_s);
    screen.password()->setText(TestBackend::kPassword);
    screen.registerAccount();
    // The busy state has to be set before registerAccount() returns; no event loop has run in
    // between.
    QVERIFY(screen.isLoading());
    QVERIFY(AppWindow::waitUntil([&] { return !screen.isLoading(); }));
    // `unreachable` is a local, so the real client has to be back before this slot returns and the
    // next ones use client().
    setClient(&real);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == u"Unexpected error occurred!"_s; }));
}

void AppAccountsTest::signUpAnsweredAfterLeavingOpensNothing_data()
{
    QTest::addColumn<bool>("closed"); // the sign-up screen closed, or only covered by another

    QTest::newRow("covered by another screen") << false;
    QTest::newRow("closed") << true;
}

// The sign-up's answer acts on its own screen only while that is on top: whatever the user has
// gone to meanwhile stays as it is.
void AppAccountsTest::signUpAnsweredAfterLeavingOpensNothing()
{
    QFETCH(bool, closed);
    // The start screen lies beneath sign-up, so that closing sign-up has a screen to return to.
    Navigator::instance()->clearAndOpenNamed(u"/start"_s);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    Navigator::instance()->push(u"RegistrationPage"_s); // as "SIGNUP" opens it
    QVERIFY(m_app->waitForScreen(u"RegistrationPage"_s));
    // The pointer turns null by itself when the state is deleted, which is how the closed case is
    // recognised below.
    const QPointer state = m_app->currentPage()->property("pageState").value<RegistrationPageState *>();
    QVERIFY(state);
    const SentRequests signUps("POST", u"/auth/v1/signup"_s);
    m_app->type(u"email"_s, TestBackend::uniqueEmail(u"leaver"_s));
    m_app->type(u"password"_s, TestBackend::kPassword);
    m_app->click(u"registerButton"_s);
    QVERIFY(state->isLoading());
    QVERIFY(!m_app->find(u"loginLink"_s)->isEnabled()); // no way to sign-in from here meanwhile

    // Left before the answer has come.
    if (closed)
        Navigator::instance()->pop();
    else
        Navigator::instance()->pushNamed(u"/"_s);
    // Noted right after leaving. Closed gives Authscreen at depth 1; covered gives LoginPage at
    // depth 3.
    const QPointer<QQuickItem> onTop = m_app->currentPage();
    const int depth = m_app->depth();
    QCOMPARE(onTop->objectName(), closed ? u"Authscreen"_s : u"LoginPage"_s);
    QCOMPARE(signUps.settled(), 1);
    // Both branches wait for the answer to have been dealt with: a closed screen's state is
    // deleted, a covered one lives on and stops loading.
    if (closed)
        QVERIFY(AppWindow::waitUntil([&] { return state.isNull(); }));
    else
        QVERIFY(AppWindow::waitUntil([&] { return !state->isLoading(); }));
    // Lets a screen change that the answer might have started finish, so that it would show in the
    // comparisons.
    QVERIFY(m_app->waitForSettled());
    // Compares the item itself. A second LoginPage opened on top of the first would have the same
    // name and pass a check by name.
    QCOMPARE(m_app->currentPage(), onTop.data());
    QCOMPARE(m_app->depth(), depth);
}

void AppAccountsTest::logoutSignsOutAndForgetsTheSession()
{
    const QString email = newAccount();
    openSignIn();
    m_app->type(u"email"_s, email);
    m_app->type(u"password"_s, TestBackend::kPassword);
    m_app->click(u"loginButton"_s);
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    // Copied now, because the session that holds it is gone after logout.
    const QString refreshToken = client().auth().currentSession()->refreshToken;

    QMetaObject::invokeMethod(m_app->findObject(u"memberDrawer"_s), "open");
    // A Qt Quick popup reports "opened" only once its opening transition has ended, so the logout
    // entry is in its final place when clicked.
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->findObject(u"memberDrawer"_s)->property("opened").toBool(); }));
    m_app->click(u"drawerLogout"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(!client().auth().currentSession().has_value());

    // Nothing stored is left to start from, and the old refresh token is dead on the server.
    TestBackend::wait(MyApp::instance()->start());
    QVERIFY(!client().auth().currentSession().has_value());
    // A separate client sends the old token, so the application's own client and its empty session
    // are not touched.
    Supabase::Client other(TestBackend::info().apiUrl, TestBackend::info().anonKey);
    Supabase::HttpRequest refresh;
    refresh.method = "POST";
    refresh.url = other.serviceUrl(u"/auth/v1/token?grant_type=refresh_token"_s);
    refresh.body = QJsonDocument(QJsonObject{{u"refresh_token"_s, refreshToken}}).toJson();
    refresh.setHeader("Content-Type", "application/json");
    refresh.setHeader("apikey", TestBackend::info().anonKey.toUtf8());
    // The backend is told in the background, right after the window has moved on.
    Supabase::HttpResponse answer;
    AppWindow::waitUntil([&] {
        answer = TestBackend::wait(other.http().send(refresh));
        return answer.status == 400;
    });
    // The loop's own result is not used. If it gave up, this comparison reports the last status
    // received.
    QCOMPARE(answer.status, 400);
}

// A backend that takes connections but never answers: the window still leaves at once, and nobody
// is left signed in here, while the backend's sign-out is still waiting.
void AppAccountsTest::logoutLeavesAtOnceWhenTheBackendHangs()
{
    const QString email = newAccount();
    openSignIn();
    m_app->type(u"email"_s, email);
    m_app->type(u"password"_s, TestBackend::kPassword);
    m_app->click(u"loginButton"_s);
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    QMetaObject::invokeMethod(m_app->findObject(u"memberDrawer"_s), "open");
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->findObject(u"memberDrawer"_s)->property("opened").toBool(); }));

    // The file lies beside the data directory: with dataDir "/tmp/x/data", dir() is "/tmp/x" and
    // the path "/tmp/x/backend.pid".
    QFile pidFile(QFileInfo(TestBackend::info().dataDir).dir().filePath(u"backend.pid"_s));
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t backend = pid_t(pidFile.readAll().trimmed().toLongLong());
    // Unreadable text converts to 0, and kill() with 0 would signal the test's own process group,
    // with -1 every process it may signal. So the number is checked before use.
    QVERIFY(backend > 0);
    // A stopped process keeps its listening socket: the kernel still completes connections, but no
    // answer comes.
    QCOMPARE(::kill(backend, SIGSTOP), 0);
    // A failed check returns from the function at once. The guard then wakes the backend, which
    // would otherwise stay stopped for whatever runs next.
    auto resume = qScopeGuard([&] { ::kill(backend, SIGCONT); });

    QElapsedTimer leaving;
    leaving.start();
    m_app->click(u"drawerLogout"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    // The time is logged and not checked; the limit is whatever waitForScreen allows.
    qInfo() << "left for the sign-in screen in" << leaving.elapsed() << "ms with the backend stopped";
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(!client().auth().currentSession().has_value());
    QVERIFY(MyApp::instance()->signOutPending()); // the backend has not answered

    // From here the signal is sent by hand so that its result can be checked, and the guard must
    // not send it again.
    resume.dismiss();
    QCOMPARE(::kill(backend, SIGCONT), 0);
    // Waiting for the sign-out to finish keeps it from running on into what follows.
    QVERIFY(AppWindow::waitUntil([] { return !MyApp::instance()->signOutPending(); }));
    TestBackend::wait(MyApp::instance()->start()); // nothing stored to start from
    QVERIFY(!client().auth().currentSession().has_value());
}

// The class is declared in this source file, so its moc output has to be included below it;
// without that the meta-object would be missing at link time.
QTEST_MAIN(AppAccountsTest)
#include "app_accounts_test.moc"
