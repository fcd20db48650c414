// A forgotten password on a parish that sends mail: the code e-mailed to the member, its refusals,
// and the code with a new password signing them in, through the real window against a backend
// whose mail lands in a folder.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "forgot_password_page.h"
#include "navigator.h"
#include "test_backend.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString kNewPassword = u"a brand new password"_s;

// Whether the sink delivered `message` to `email` (its "Delivered-To:" lines).
bool deliveredTo(const QString &message, const QString &email)
{
    static const QRegularExpression recipientLine(uR"(^Delivered-To:\s*<?([^>\s]+)>?\s*$)"_s,
                                                  QRegularExpression::MultilineOption |
                                                      QRegularExpression::CaseInsensitiveOption);
    for (const auto &match : recipientLine.globalMatch(message))
        if (match.captured(1).compare(email, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The code in the newest message to `email`, once one has come; empty when none came in time.
QString mailedCode(const QString &email)
{
    const QDir mail(qEnvironmentVariable("VELLMOOR_TEST_MAIL_DIR"));
    static const QRegularExpression codeLine(uR"(^\s+(\d{6})\s*$)"_s, QRegularExpression::MultilineOption);
    QString code;
    AppWindow::waitUntil([&] {
        // Named by the time they came: the last in name order is the newest.
        const QStringList files = mail.entryList({u"*.eml"_s}, QDir::Files, QDir::Name | QDir::Reversed);
        for (const QString &name : files) {
            QFile file(mail.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString message = QString::fromUtf8(file.readAll());
            if (!deliveredTo(message, email))
                continue;
            code = codeLine.match(message).captured(1);
            return true;
        }
        return false;
    });
    return code;
}

// Another six digits than `code`.
QString otherCode(const QString &code)
{
    return u"%1"_s.arg((code.toInt() + 1) % 1000000, 6, 10, QChar(u'0'));
}

} // namespace

class AppRecoveryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void signInScreenLinksToTheForgottenPassword();
    void codeAndNewPasswordSignIn_data();
    void codeAndNewPasswordSignIn();
    void askingAgainAtOnceIsRefused();
    void codeAskedForEarlierStillWorks();

private:
    QString newAccount();
    // From the sign-in screen's link to the second step, the code mailed to `email`; returns it.
    QString askForCode(const QString &email);
    ForgotPasswordPageState *pageState() const;
    // Types the second step's three fields and presses Enter in the last.
    void enterCode(const QString &code, const QString &fresh, const QString &again);
    QString lastMessage() const { return m_app->shownMessages().value(m_app->shownMessages().size() - 1); }

    std::unique_ptr<AppWindow> m_app;
    QTemporaryDir m_stores;
};

void AppRecoveryTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty() || qEnvironmentVariableIsEmpty("VELLMOOR_TEST_MAIL_DIR"))
        QSKIP("needs the parish-mail backend fixture");
    m_app = std::make_unique<AppWindow>();
}

void AppRecoveryTest::init()
{
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    // Each case starts signed out, as someone who forgot their password is; a session another
    // suite's backend left in the store would be refused here.
    TestBackend::wait(client().auth().signOut());
}

QString AppRecoveryTest::newAccount()
{
    const QString email = TestBackend::uniqueEmail(u"forgetful"_s);
    TestBackend::admin({u"user"_s, u"add"_s, email, u"--password"_s, TestBackend::kPassword});
    return email;
}

ForgotPasswordPageState *AppRecoveryTest::pageState() const
{
    return m_app->currentPage()->property("pageState").value<ForgotPasswordPageState *>();
}

QString AppRecoveryTest::askForCode(const QString &email)
{
    Navigator::instance()->clearAndOpenNamed(u"/start"_s);
    if (!m_app->waitForScreen(u"Authscreen"_s))
        return {};
    m_app->click(u"loginStartButton"_s);
    if (!m_app->waitForScreen(u"LoginPage"_s) ||
        !AppWindow::waitUntil([&] { return m_app->find(u"forgotPasswordLink"_s)->isVisible(); }))
        return {};
    m_app->click(u"forgotPasswordLink"_s);
    if (!m_app->waitForScreen(u"ForgotPasswordPage"_s))
        return {};
    m_app->type(u"email"_s, email);
    m_app->click(u"sendCodeButton"_s);
    if (!AppWindow::waitUntil([&] { return m_app->find(u"setPasswordButton"_s)->isVisible(); }))
        return {};
    return mailedCode(email);
}

void AppRecoveryTest::enterCode(const QString &code, const QString &fresh, const QString &again)
{
    m_app->type(u"code"_s, code);
    m_app->type(u"password"_s, fresh);
    m_app->type(u"passwordAgain"_s, again);
    m_app->pressEnter();
}

void AppRecoveryTest::signInScreenLinksToTheForgottenPassword()
{
    Navigator::instance()->clearAndOpenNamed(u"/"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"forgotPasswordLink"_s)->isVisible(); }));
    QVERIFY(!m_app->find(u"askParishOffice"_s)->isVisible());
    m_app->click(u"forgotPasswordLink"_s);
    QVERIFY(m_app->waitForScreen(u"ForgotPasswordPage"_s));
    QCOMPARE(m_app->depth(), 2); // over the sign-in screen, which "Login" goes back to
    m_app->click(u"backToLoginLink"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    QCOMPARE(m_app->depth(), 1);
}

void AppRecoveryTest::codeAndNewPasswordSignIn_data()
{
    QTest::addColumn<bool>("rightCode");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("message"); // the first try's; empty: it succeeds
    // Codes checked by the end: a new password refused after the code has opened a session is
    // sent again on it, without the code, which works once.
    QTest::addColumn<int>("verifications");

    QTest::newRow("right the first time") << true << kNewPassword << kNewPassword << QString() << 1;
    QTest::newRow("wrong code") << false << kNewPassword << kNewPassword
                                << u"That code is wrong or has expired. Ask for a new one."_s << 2;
    QTest::newRow("new ones differ") << true << kNewPassword << kNewPassword + u'!'
                                     << u"The new passwords do not match."_s << 1;
    QTest::newRow("new one too short")
        << true << u"abc"_s << u"abc"_s << u"Password should be at least 6 characters."_s << 1;
}

// Whatever the first try met, putting it right signs the member in with the new password and
// lands on the feed over the sign-in screen, as a sign-in does.
void AppRecoveryTest::codeAndNewPasswordSignIn()
{
    QFETCH(bool, rightCode);
    QFETCH(QString, fresh);
    QFETCH(QString, again);
    QFETCH(QString, message);
    QFETCH(int, verifications);
    const QString email = newAccount();
    const SentRequests verified("POST", u"/auth/v1/verify"_s);
    const QString code = askForCode(email);
    QVERIFY(!code.isEmpty());
    QVERIFY(pageState()->sentTo() == email);

    enterCode(rightCode ? code : otherCode(code), fresh, again);
    if (!message.isEmpty()) {
        QVERIFY2(AppWindow::waitUntil([&] { return lastMessage() == message; }), qPrintable(lastMessage()));
        QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"setPasswordButton"_s)->isVisible(); }));
        QCOMPARE(m_app->currentScreen(), u"ForgotPasswordPage"_s);
        if (!rightCode)
            QVERIFY(!client().auth().currentSession().has_value());
        // Put right, as the member would.
        pageState()->code()->setText({});
        pageState()->password()->setText({});
        pageState()->passwordAgain()->setText({});
        enterCode(code, kNewPassword, kNewPassword);
    }
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    QCOMPARE(m_app->depth(), 3); // start, sign-in, feed
    QCOMPARE(lastMessage(), u"Your password has been changed."_s);
    QCOMPARE(client().auth().currentSession()->user.value(u"email"_s).toString(), email);
    QCOMPARE(verified.settled(), verifications);

    const auto other = TestBackend::makeClient(m_stores.path() + u"/check"_s);
    QCOMPARE(TestBackend::wait(other->auth().signInWithPassword(email, kNewPassword)).user.value(u"email"_s),
             email);
    QVERIFY_THROWS_EXCEPTION(Supabase::AuthError, TestBackend::wait(other->auth().signInWithPassword(
                                                      email, TestBackend::kPassword)));
}

// One code a minute for an address: "Send a new code" straight away says so, and the code sent
// first still works.
void AppRecoveryTest::askingAgainAtOnceIsRefused()
{
    const QString email = newAccount();
    const QString code = askForCode(email);
    QVERIFY(!code.isEmpty());
    m_app->click(u"resendLink"_s);
    QVERIFY2(AppWindow::waitUntil([&] {
                 return lastMessage() ==
                        u"Too many codes have been sent. Wait a minute, then ask for a new one."_s;
             }),
             qPrintable(lastMessage()));
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"setPasswordButton"_s)->isVisible(); }));
    enterCode(code, kNewPassword, kNewPassword);
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
}

// The member asked for a code, left to read their mail, and comes back: the code they have works
// without asking for another (which would be refused for a minute).
void AppRecoveryTest::codeAskedForEarlierStillWorks()
{
    const QString email = newAccount();
    const QString code = askForCode(email);
    QVERIFY(!code.isEmpty());
    const SentRequests codeRequests("POST", u"/auth/v1/recover"_s);
    m_app->click(u"backToLoginLink"_s);
    QVERIFY(m_app->waitForScreen(u"LoginPage"_s));
    m_app->click(u"forgotPasswordLink"_s);
    QVERIFY(m_app->waitForScreen(u"ForgotPasswordPage"_s));
    m_app->click(u"haveCodeLink"_s); // nothing typed yet: the address is asked for
    QCOMPARE(m_app->find(u"emailError"_s)->property("text").toString(), u"Enter your Email Address"_s);
    m_app->type(u"email"_s, email);
    m_app->click(u"haveCodeLink"_s);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->find(u"setPasswordButton"_s)->isVisible(); }));
    enterCode(code, kNewPassword, kNewPassword);
    QVERIFY(m_app->waitForScreen(u"HomePage"_s));
    QCOMPARE(client().auth().currentSession()->user.value(u"email"_s).toString(), email);
    QCOMPARE(codeRequests.answered(), 0);
}

QTEST_MAIN(AppRecoveryTest)
#include "app_recovery_test.moc"
