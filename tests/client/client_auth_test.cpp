// Sign-up, sign-in, the stored session across restarts, refresh and sign-out, password changes and
// recovery codes against a real backend; GoTrue's refusals as AuthError; no token ever in the log.

#include "auth/session_store.h"
#include "errors.h"
#include "test_backend.h"

#include "json/json.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using TestBackend::wait;

namespace {

QStringList g_log;

void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_log.append(message);
}

QString sessionFile(const QString &dir)
{
    return dir + u"/sb-"_s + TestBackend::info().apiUrl.host().split(u'.').constFirst() +
           u"-auth-token.json"_s;
}

QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

void writeJson(const QString &path, const QJsonObject &json)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(json).toJson());
}

// Runs `attempt` and checks that the service refused it so (an empty `message`: any text).
void expectRefusal(const std::function<void()> &attempt, int status, const QString &code,
                   const QString &message)
{
    try {
        attempt();
        QFAIL("no refusal");
    } catch (const Supabase::AuthError &e) {
        QCOMPARE(e.status(), status);
        QCOMPARE(e.code(), code);
        if (message.isEmpty())
            QVERIFY(!e.message().isEmpty());
        else
            QCOMPARE(e.message(), message);
    }
}

} // namespace

class ClientAuthTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void sessionLifecycle();
    void refusals_data();
    void refusals();
    void expiredAccessTokenIsRefreshedBeforeTheRequest_data();
    void expiredAccessTokenIsRefreshedBeforeTheRequest();
    void unusableStoredSessionIsDroppedSilently();
    void passwordChangeKeepsTheSession();
    void passwordChangeRefusals_data();
    void passwordChangeRefusals();
    void recoveryRefusals_data();
    void recoveryRefusals();

private:
    QTemporaryDir m_dir;
    QStringList m_secrets; // every token seen, to look for in the log
    QtMessageHandler m_previous = nullptr;
};

void ClientAuthTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_previous = qInstallMessageHandler(captureLog);
}

void ClientAuthTest::cleanupTestCase()
{
    qInstallMessageHandler(m_previous);
    for (const QString &line : std::as_const(g_log))
        for (const QString &secret : std::as_const(m_secrets))
            QVERIFY2(!line.contains(secret), "a token appeared in the log");
}

void ClientAuthTest::sessionLifecycle()
{
    const QString store = m_dir.path() + u"/lifecycle"_s;
    const QString email = TestBackend::uniqueEmail(u"life"_s);
    QString userId, firstRefreshToken;
    {
        auto client = TestBackend::makeClient(store);
        wait(client->initialize());
        QVERIFY_THROWS_EXCEPTION(Supabase::NotSignedIn, client->auth().currentUserId());

        // Sign-up: the account exists, but nobody is signed in and nothing is stored.
        const QJsonObject user = wait(client->auth().signUp(email, TestBackend::kPassword));
        QCOMPARE(user.value(u"email"_s).toString(), email);
        QVERIFY_THROWS_EXCEPTION(Supabase::NotSignedIn, client->auth().currentUserId());
        QVERIFY(!QFile::exists(sessionFile(store)));
        QVERIFY(!QFile::exists(store + u"/supabase.auth.token-code-verifier.json"_s));

        QSignalSpy changes(&client->auth(), &Supabase::Auth::sessionChanged);
        const Supabase::Session session =
            wait(client->auth().signInWithPassword(email, TestBackend::kPassword));
        userId = session.userId();
        m_secrets << session.accessToken << session.refreshToken;
        QCOMPARE(client->auth().currentUserId(), user.value(u"id"_s).toString());
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).value<Supabase::Auth::Event>(), Supabase::Auth::Event::SignedIn);

        QCOMPARE(QFile::permissions(sessionFile(store)) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        firstRefreshToken = readJson(sessionFile(store)).value(u"refresh_token"_s).toString();
        QCOMPARE(firstRefreshToken, session.refreshToken);
    }
    {
        // A restart: the stored session is current at once, then refreshed in the background,
        // and the rotated refresh token replaces the stored one.
        auto client = TestBackend::makeClient(store);
        QSignalSpy changes(&client->auth(), &Supabase::Auth::sessionChanged);
        wait(client->initialize());
        QCOMPARE(client->auth().currentUserId(), userId);
        QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 2, 10000);
        QCOMPARE(changes.last().at(0).value<Supabase::Auth::Event>(), Supabase::Auth::Event::TokenRefreshed);
        const QString rotated = client->auth().currentSession()->refreshToken;
        m_secrets << rotated << client->auth().accessToken();
        QVERIFY(rotated != firstRefreshToken);
        QTRY_COMPARE(readJson(sessionFile(store)).value(u"refresh_token"_s).toString(), rotated);

        // The database sees the signed-in user.
        const QJsonObject profile = wait(client->from(u"profiles"_s).select().eq(u"id"_s, userId).single());
        QCOMPARE(profile.value(u"id"_s).toString(), userId);

        wait(client->auth().signOut());
        QVERIFY_THROWS_EXCEPTION(Supabase::NotSignedIn, client->auth().currentUserId());
        QVERIFY(!QFile::exists(sessionFile(store)));
        QCOMPARE(changes.last().at(0).value<Supabase::Auth::Event>(), Supabase::Auth::Event::SignedOut);
    }
    {
        auto client = TestBackend::makeClient(store);
        wait(client->initialize());
        QVERIFY_THROWS_EXCEPTION(Supabase::NotSignedIn, client->auth().currentUserId());
    }
}

void ClientAuthTest::refusals_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message"); // empty: any text

    QTest::newRow("wrong password") << u"wrong-password"_s << 400 << u"invalid_credentials"_s
                                    << u"Invalid login credentials"_s;
    QTest::newRow("unknown account") << u"unknown"_s << 400 << u"invalid_credentials"_s
                                     << u"Invalid login credentials"_s;
    QTest::newRow("e-mail taken") << u"taken"_s << 422 << u"user_already_exists"_s
                                  << u"User already registered"_s;
    QTest::newRow("weak password") << u"weak"_s << 422 << u"weak_password"_s << QString();
}

void ClientAuthTest::refusals()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    auto client = TestBackend::makeClient(m_dir.path() + u"/refusals"_s);
    const QString email = TestBackend::uniqueEmail(u"refused"_s);
    if (operation == u"wrong-password"_s || operation == u"taken"_s)
        wait(client->auth().signUp(email, TestBackend::kPassword));
    expectRefusal(
        [&] {
            if (operation == u"wrong-password"_s)
                wait(client->auth().signInWithPassword(email, u"not the password"_s));
            else if (operation == u"unknown"_s)
                wait(client->auth().signInWithPassword(email, TestBackend::kPassword));
            else if (operation == u"taken"_s)
                wait(client->auth().signUp(email, TestBackend::kPassword));
            else if (operation == u"weak"_s)
                wait(client->auth().signUp(email, u"abc"_s));
        },
        status, code, message);
    if (QTest::currentTestFailed())
        return;
    QVERIFY_THROWS_EXCEPTION(Supabase::NotSignedIn, client->auth().currentUserId());
    // A failed sign-up leaves no verifier behind.
    QVERIFY(!QFile::exists(m_dir.path() + u"/refusals/supabase.auth.token-code-verifier.json"_s));
}

void ClientAuthTest::expiredAccessTokenIsRefreshedBeforeTheRequest_data()
{
    QTest::addColumn<bool>("clientKnowsItExpired");
    // The stored expiry says so: the client refreshes before sending.
    QTest::newRow("known expiry") << true;
    // The stored expiry is still ahead, yet the token has expired: the database's 401 PGRST303
    // makes the client refresh and send again.
    QTest::newRow("database says expired") << false;
}

void ClientAuthTest::expiredAccessTokenIsRefreshedBeforeTheRequest()
{
    QFETCH(bool, clientKnowsItExpired);
    const QString store = m_dir.path() + u"/expired-"_s + QString::number(clientKnowsItExpired);
    QString userId;
    {
        auto client = TestBackend::makeClient(store);
        userId = TestBackend::signUpAndIn(*client, TestBackend::uniqueEmail(u"expired"_s));
        m_secrets << client->auth().accessToken() << client->auth().currentSession()->refreshToken;
    }
    QJsonObject stored = readJson(sessionFile(store));
    const QString access = stored.value(u"access_token"_s).toString();
    QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(access.section(u'.', 1, 1).toLatin1(),
                                                                        QByteArray::Base64UrlEncoding))
                             .object();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    claims.insert(u"iat"_s, now - 3700);
    claims.insert(u"exp"_s, now - 100);
    stored.insert(u"access_token"_s, TestBackend::signToken(claims));
    stored.insert(u"expires_at"_s, clientKnowsItExpired ? now - 100 : now + 3000);
    writeJson(sessionFile(store), stored);

    auto client = TestBackend::makeClient(store);
    wait(client->initialize());
    const QJsonObject profile = wait(client->from(u"profiles"_s).select().eq(u"id"_s, userId).single());
    QCOMPARE(profile.value(u"id"_s).toString(), userId);
    QVERIFY(client->auth().accessToken() != stored.value(u"access_token"_s).toString());
    m_secrets << client->auth().accessToken() << client->auth().currentSession()->refreshToken;
}

void ClientAuthTest::unusableStoredSessionIsDroppedSilently()
{
    const QString store = m_dir.path() + u"/revoked"_s;
    {
        auto client = TestBackend::makeClient(store);
        TestBackend::signUpAndIn(*client, TestBackend::uniqueEmail(u"revoked"_s));
        m_secrets << client->auth().accessToken() << client->auth().currentSession()->refreshToken;
    }
    QJsonObject stored = readJson(sessionFile(store));
    stored.insert(u"refresh_token"_s, u"not-a-refresh-token"_s);
    writeJson(sessionFile(store), stored);

    auto client = TestBackend::makeClient(store);
    QSignalSpy changes(&client->auth(), &Supabase::Auth::sessionChanged);
    wait(client->initialize()); // does not wait for the refresh, so does not fail
    QTRY_VERIFY_WITH_TIMEOUT(!client->auth().currentSession().has_value(), 10000);
    QCOMPARE(changes.last().at(0).value<Supabase::Auth::Event>(), Supabase::Auth::Event::SignedOut);
    QVERIFY(!QFile::exists(sessionFile(store)));
}

// The new password signs in, the old one no longer does, and the session that changed it goes on
// as it was, in memory and in the store.
void ClientAuthTest::passwordChangeKeepsTheSession()
{
    const QString store = m_dir.path() + u"/password-change"_s;
    const QString email = TestBackend::uniqueEmail(u"changer"_s);
    auto client = TestBackend::makeClient(store);
    const QString userId = TestBackend::signUpAndIn(*client, email);
    const Supabase::Session before = *client->auth().currentSession();
    m_secrets << before.accessToken << before.refreshToken;
    QSignalSpy changes(&client->auth(), &Supabase::Auth::sessionChanged);

    const QString fresh = u"a brand new password"_s;
    const QJsonObject user =
        wait(client->auth().updateUser({.password = fresh, .currentPassword = TestBackend::kPassword}));
    QCOMPARE(user.value(u"id"_s).toString(), userId);
    QCOMPARE(user.value(u"email"_s).toString(), email);
    QCOMPARE(client->auth().accessToken(), before.accessToken);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(readJson(sessionFile(store)).value(u"refresh_token"_s).toString(), before.refreshToken);
    // The session still works on the server.
    const QJsonObject profile = wait(client->from(u"profiles"_s).select().eq(u"id"_s, userId).single());
    QCOMPARE(profile.value(u"id"_s).toString(), userId);

    auto other = TestBackend::makeClient(m_dir.path() + u"/password-change-other"_s);
    QVERIFY_THROWS_EXCEPTION(Supabase::AuthError,
                             wait(other->auth().signInWithPassword(email, TestBackend::kPassword)));
    const Supabase::Session signedIn = wait(other->auth().signInWithPassword(email, fresh));
    m_secrets << signedIn.accessToken << signedIn.refreshToken;
    QCOMPARE(signedIn.userId(), userId);
}

void ClientAuthTest::passwordChangeRefusals_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    // GoTrue's Go name for this code is ErrorCodeCurrentPasswordMismatch; its text speaks of a
    // missing password.
    QTest::newRow("wrong current password")
        << u"not the password"_s << u"a brand new password"_s << 400 << u"current_password_invalid"_s
        << u"Current password required when setting new password."_s;
    QTest::newRow("too short") << TestBackend::kPassword << u"abc"_s << 422 << u"weak_password"_s
                               << u"Password should be at least 6 characters."_s;
    QTest::newRow("unchanged") << TestBackend::kPassword << TestBackend::kPassword << 422
                               << u"same_password"_s
                               << u"New password should be different from the old password."_s;
}

// A refused change changes nothing: the session goes on, the old password still signs in.
void ClientAuthTest::passwordChangeRefusals()
{
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    auto client = TestBackend::makeClient(m_dir.path() + u"/password-refusals"_s);
    const QString email = TestBackend::uniqueEmail(u"unchanged"_s);
    TestBackend::signUpAndIn(*client, email);
    const QString accessToken = client->auth().accessToken();
    m_secrets << accessToken << client->auth().currentSession()->refreshToken;
    expectRefusal([&] { wait(client->auth().updateUser({.password = fresh, .currentPassword = current})); },
                  status, code, message);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(client->auth().accessToken(), accessToken);
    auto other = TestBackend::makeClient(m_dir.path() + u"/password-refusals-other"_s);
    const Supabase::Session session = wait(other->auth().signInWithPassword(email, TestBackend::kPassword));
    m_secrets << session.accessToken << session.refreshToken;

    // Signed out, nothing is sent at all.
    wait(client->auth().signOut());
    QVERIFY_THROWS_EXCEPTION(Supabase::NotSignedIn, wait(client->auth().updateUser(
                                                        {.password = fresh, .currentPassword = current})));
}

void ClientAuthTest::recoveryRefusals_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("wrong code") << u"wrong-code"_s << 403 << u"otp_expired"_s
                                << u"Token has expired or is invalid"_s;
    // This fixture's backend has no mail server, and says so as the hosted service does.
    QTest::newRow("no mail server") << u"send"_s << 500 << u"unexpected_failure"_s
                                    << u"Error sending recovery email"_s;
    QTest::newRow("no address") << u"send-nothing"_s << 400 << u"validation_failed"_s
                                << u"Password recovery requires an email"_s;
}

// A refused code or request leaves nobody signed in and nothing stored.
void ClientAuthTest::recoveryRefusals()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);

    const QString store = m_dir.path() + u"/recovery-refusals"_s;
    auto client = TestBackend::makeClient(store);
    const QString email = TestBackend::uniqueEmail(u"forgetful"_s);
    wait(client->auth().signUp(email, TestBackend::kPassword));
    expectRefusal(
        [&] {
            if (operation == u"wrong-code"_s)
                wait(client->auth().verifyOtp(email, u"000000"_s, u"recovery"_s));
            else
                wait(client->auth().resetPasswordForEmail(operation == u"send"_s ? email : QString()));
        },
        status, code, message);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!client->auth().currentSession().has_value());
    QVERIFY(!QFile::exists(sessionFile(store)));
}

QTEST_GUILESS_MAIN(ClientAuthTest)
#include "client_auth_test.moc"
