// Connecting to the parish's server: the connection code, the checks made before anything is saved,
// the first start without a server, the settings screen that changes it, and a code given on the
// command line.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "connection_code.h"
#include "my_app.h"
#include "navigator.h"
#include "server_settings.h"
#include "test_backend.h"
#include "text_holder.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString kNotACode = u"This is not a connection code."_s;
// Only the beginning of the message: the reason follows the colon, so it is either completed for
// an exact match or used as a prefix.
const QString kUnreachable = u"Could not reach the parish server: "_s;
const QString kCertificateMismatch = u"The server's certificate does not match the connection code."_s;
const QString kKeyRefused = u"The parish server did not accept the key in this code."_s;

// A server as the fixture's `info` describes it: its connection code and what the code must say.
struct Fixture {
    QString code;
    // Read from the backend's JSON file and not decoded from `code`, so that the two can be
    // checked against each other.
    ServerAddress address;
};

// Runs the backend's `info` for the printed code and reads the separate fields from the JSON file
// in the data folder. It throws where it fails, because QVERIFY cannot be used in a function that
// returns a value.
Fixture fixtureServer(const QString &dataDir)
{
    QProcess info;
    info.start(qEnvironmentVariable("VELLMOOR_BACKEND_BIN"), {u"info"_s, u"--data"_s, dataDir});
    // waitForFinished() also gives false when the program could not be started, so the exit code
    // is looked at only after a real end.
    if (!info.waitForFinished(60000) || info.exitCode() != 0)
        throw std::runtime_error("vellmoor-backend info failed: " +
                                 info.readAllStandardError().toStdString());
    Fixture fixture;
    for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split(u'\n')) {
        // 17 is the length of the label with its colon and space. Trimming also takes off a
        // carriage return. Without such a line the code stays empty, and decoding it fails later.
        if (line.startsWith(u"connection code: "_s))
            fixture.code = line.mid(17).trimmed();
    }
    QFile json(dataDir + u"/backend.json"_s);
    if (!json.open(QIODevice::ReadOnly))
        throw std::runtime_error("no backend.json in " + dataDir.toStdString());
    const QJsonObject fields = QJsonDocument::fromJson(json.readAll()).object();
    // A field missing from the file becomes an empty string, so a server without a pin gets an
    // empty tlsPin.
    fixture.address = {QUrl(fields.value(u"api_url"_s).toString()), fields.value(u"anon_key"_s).toString(),
                       fields.value(u"tls_pin"_s).toString()};
    return fixture;
}

// A code in the form the backend prints, for servers no fixture is: a wrong key, a closed port.
QString codeFor(const QString &url, const QString &anonKey, const QString &pin = {})
{
    // The pin is left out altogether when there is none, instead of being written as an empty
    // string.
    QJsonObject fields{{u"url"_s, url}, {u"anon"_s, anonKey}};
    if (!pin.isEmpty())
        fields.insert(u"pin"_s, pin);
    // The URL alphabet without padding keeps the code to letters, digits, '-' and '_'. Both the
    // body and the check may therefore contain a '-' of their own.
    const auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray body =
        "vellmoor1-" + QJsonDocument(fields).toJson(QJsonDocument::Compact).toBase64(base64url);
    // The hash covers the prefix as well as the fields, so a change to the version breaks the
    // check too. Six base64 characters keep 36 bits of it.
    const QByteArray check =
        QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64(base64url).left(6);
    return QString::fromLatin1(body + '-' + check);
}

// Well formed, since 32 bytes is the length of a SHA-256 digest, but not the pin of either
// fixture. It gets past decoding and fails only when compared with a real certificate.
const QString kOtherPin = u"sha256/"_s + QString::fromLatin1(QByteArray(32, '\x5a').toBase64());

// Listening without naming a port lets the system pick a free one; once the listener is closed,
// connections to it are refused. The port is read before closing, as it is 0 afterwards.
QString closedPortUrl()
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost);
    const quint16 port = listener.serverPort();
    listener.close();
    return u"http://127.0.0.1:%1"_s.arg(port);
}

// Reads the stored keys directly and not through ServerSettings, so it tells what a later start
// would find. With nothing saved all three parts are empty.
ServerAddress savedServer()
{
    const QSettings settings;
    return {QUrl(settings.value(u"server/url"_s).toString()), settings.value(u"server/anonKey"_s).toString(),
            settings.value(u"server/tlsPin"_s).toString()};
}

} // namespace

class AppConnectTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void decodesTheBackendsOwnCodes();
    void refusesWhatIsNotAWholeCode_data();
    void refusesWhatIsNotAWholeCode();
    void firstStartAsksForTheServer();
    void refusalsSaveNothing_data();
    void refusalsSaveNothing();
    void connectsAndRemembersTheServer_data();
    void connectsAndRemembersTheServer();
    void settingsChangeTheServerAfterConfirmation();
    void commandLineCodeConnectsAtOnceWithoutAServer();
    void commandLineCodeForAnotherServerIsOnlyOffered();
    void environmentOverridesTheSettings();

private:
    // Belongs to whichever page is current, so it must be asked again after each change of screen
    // and never kept.
    QObject *pageState() const { return m_app->currentPage()->property("pageState").value<QObject *>(); }
    void enterCode(const QString &code);
    void enterAddressAndKey(const QString &url, const QString &key);

    // Filled once in initTestCase() and only read afterwards: one server over plain http, one over
    // TLS with its own certificate.
    Fixture m_http, m_tls;
    // Built by the cases that need a window and not by init(), because they differ in how the app
    // starts: with no server, with a code already offered, or with a server from the environment.
    std::unique_ptr<AppWindow> m_app;
};

void AppConnectTest::initTestCase()
{
    // Before any QSettings: the user's own settings stay untouched, and the app's organization
    // names the folder (without one, QSettings writes nothing).
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"Vellmoor"_s);
    m_http = fixtureServer(TestBackend::info().dataDir);
    m_tls = fixtureServer(qEnvironmentVariable("VELLMOOR_TEST_TLS_DATA_DIR"));
    // Without a pin and https, the cases that use this server would pass without trying a pinned
    // certificate at all.
    QVERIFY(!m_tls.address.tlsPin.isEmpty());
    QCOMPARE(m_tls.address.url.scheme(), u"https"_s);
}

void AppConnectTest::init()
{
    // Holds for one test function only, so it is set before each.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

void AppConnectTest::cleanup()
{
    // The window goes first, so that nothing in it is still running when the saved server is
    // removed. Dropping the whole group clears address, key and pin, and the next case starts with
    // none; this runs after a failed case too.
    m_app.reset();
    QSettings().remove(u"server"_s);
}

// Works on the connect screen only. The text is set directly, as typing a long code key by key
// would prove nothing more, but the press goes through the real button.
void AppConnectTest::enterCode(const QString &code)
{
    pageState()->setProperty("manualEntry", false);
    pageState()->property("code").value<TextHolder *>()->setText(code);
    m_app->click(u"connectButton"_s);
}

// Gets to the two fields through the link, as a user does, and makes sure the screen has switched
// before filling them. There is no field for a pin here, so a server reached this way is judged by
// the usual certificate rules.
void AppConnectTest::enterAddressAndKey(const QString &url, const QString &key)
{
    m_app->click(u"manualEntryLink"_s);
    QVERIFY(pageState()->property("manualEntry").toBool());
    pageState()->property("url").value<TextHolder *>()->setText(url);
    pageState()->property("anonKey").value<TextHolder *>()->setText(key);
    m_app->click(u"connectButton"_s);
}

void AppConnectTest::decodesTheBackendsOwnCodes()
{
    for (const Fixture &fixture : {m_http, m_tls}) {
        const auto decoded = decodeConnectionCode(fixture.code);
        // Checked before the result is dereferenced, as a refused code gives none; the failing
        // code is printed.
        QVERIFY2(decoded, qPrintable(fixture.code));
        QCOMPARE(decoded->url, fixture.address.url);
        QCOMPARE(decoded->anonKey, fixture.address.anonKey);
        QCOMPARE(decoded->tlsPin, fixture.address.tlsPin);
    }
    // A mail program may wrap it, and a paste may bring spaces along.
    QString wrapped = m_tls.code;
    // Breaks fall inside the code as well as at both ends; the second position counts the newline
    // already put in. The white space has to be dropped before the check is compared, since the
    // check was made without it.
    wrapped.insert(40, u"\n"_s).insert(90, u"  \r\n "_s).prepend(u" "_s).append(u"\n"_s);
    // Two refusals would compare equal as well, but the loop above has shown that the unwrapped
    // code decodes.
    QCOMPARE(decodeConnectionCode(wrapped), decodeConnectionCode(m_tls.code));
}

void AppConnectTest::refusesWhatIsNotAWholeCode_data()
{
    QTest::addColumn<QString>("text");
    const QString code = m_tls.code;
    // Position 30 lies behind the ten characters of the prefix, in the encoded fields. The swap
    // gives a different character whatever stood there: an A becomes B, anything else becomes A.
    QString otherCharacter = code;
    otherCharacter[30] = otherCharacter[30] == u'A' ? u'B' : u'A';
    QTest::newRow("empty") << QString();
    QTest::newRow("words") << u"the parish office"_s;
    // Leaves five of the six characters of the check.
    QTest::newRow("cut short") << code.left(code.size() - 1);
    // 7 is the six characters of the check and the dash before them.
    QTest::newRow("check left off") << code.left(code.size() - 7);
    QTest::newRow("a character changed") << otherCharacter;
    // The check is not made anew, so it no longer fits the changed prefix either.
    QTest::newRow("another version") << QString(code).replace(u"vellmoor1-"_s, u"vellmoor2-"_s);
    QTest::newRow("a URL") << m_tls.address.url.toString();
    // From here on the codes come from codeFor() and carry a correct check, so they must be
    // refused for what they say. A pin means nothing without TLS, so it may not go with plain
    // http.
    QTest::newRow("pin over plain http") << codeFor(u"http://127.0.0.1:54321"_s, u"key"_s, kOtherPin);
    // A pin must stand for 32 bytes; three base64 characters give only two.
    QTest::newRow("malformed pin") << codeFor(m_tls.address.url.toString(), u"key"_s, u"sha256/abc"_s);
    QTest::newRow("not http") << codeFor(u"ftp://parish.lan"_s, u"key"_s);
    QTest::newRow("no key") << codeFor(u"https://parish.lan"_s, QString());
    QTest::newRow("no host") << codeFor(u"https://"_s, u"key"_s);
}

void AppConnectTest::refusesWhatIsNotAWholeCode()
{
    QFETCH(QString, text);
    QVERIFY(!decodeConnectionCode(text));
}

void AppConnectTest::firstStartAsksForTheServer()
{
    m_app = std::make_unique<AppWindow>(AppWindow::NoServer{});
    QVERIFY(m_app->waitForScreen(u"ConnectPage"_s));
    QCOMPARE(MyApp::instance()->status(), MyApp::NeedsServer);
    // The connect screen is the bottom of the stack, so there is nothing to go back to and the
    // back button is hidden.
    QCOMPARE(m_app->depth(), 1);
    QCOMPARE(m_app->currentPage()->property("title").toString(), u"Connect to your parish"_s);
    QVERIFY(!m_app->find(u"backButton"_s)->isVisible());
    // The warning about replacing a server has no place while there is none.
    QVERIFY(!m_app->find(u"replacesServer"_s)->isVisible());
    QVERIFY(m_app->window()->isVisible());
}

void AppConnectTest::refusalsSaveNothing_data()
{
    // Chooses the way in: true types `codeOrUrl` as an address together with `key`, false enters
    // it as a code and leaves `key` unused.
    QTest::addColumn<bool>("manual");
    QTest::addColumn<QString>("codeOrUrl");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("exact"); // else the refusal begins so and a reason follows

    const QString tlsUrl = m_tls.address.url.toString();
    const QString httpUrl = m_http.address.url.toString();
    QTest::newRow("not a code") << false << u"vellmoor1-abc-123456"_s << QString() << kNotACode << true;
    QTest::newRow("nothing listens") << false << codeFor(closedPortUrl(), m_http.address.anonKey) << QString()
                                     << kUnreachable + u"Connection refused"_s << true;
    // The server is real and only the key is wrong, so the refusal shows that the key is tried out
    // before anything is saved.
    QTest::newRow("key refused") << false << codeFor(httpUrl, u"not-the-parish-key"_s) << QString()
                                 << kKeyRefused << true;
    // Address and key are right and only the pin differs, so nothing but the certificate can be
    // the cause.
    QTest::newRow("another server's key") << false << codeFor(tlsUrl, m_tls.address.anonKey, kOtherPin)
                                          << QString() << kCertificateMismatch << true;
    // Without a pin, a certificate nobody vouches for is refused as on any web site.
    QTest::newRow("own certificate, no pin")
        << true << tlsUrl << m_tls.address.anonKey << kUnreachable << false;
    // The same refusal as for a code: both ways in go through the check of the key.
    QTest::newRow("typed key refused") << true << httpUrl << u"not-the-parish-key"_s << kKeyRefused << true;
    QTest::newRow("nothing listens, typed")
        << true << closedPortUrl() << m_http.address.anonKey << kUnreachable << false;
}

void AppConnectTest::refusalsSaveNothing()
{
    QFETCH(bool, manual);
    QFETCH(QString, codeOrUrl);
    QFETCH(QString, key);
    QFETCH(QString, refusal);
    QFETCH(bool, exact);

    m_app = std::make_unique<AppWindow>(AppWindow::NoServer{});
    QVERIFY(m_app->waitForScreen(u"ConnectPage"_s));
    if (manual)
        enterAddressAndKey(codeOrUrl, key);
    else
        enterCode(codeOrUrl);
    // The error text is empty until the attempt has failed. The longer limit leaves time for a
    // real connection to be tried.
    QVERIFY(AppWindow::waitUntil([this] { return !pageState()->property("errorText").toString().isEmpty(); },
                                 20000));
    const QString shown = m_app->find(u"connectError"_s)->property("text").toString();
    // Where the reason may vary, the prefix alone is not enough: the message must be longer, so
    // that some reason is really given.
    if (exact)
        QCOMPARE(shown, refusal);
    else
        QVERIFY2(shown.startsWith(refusal) && shown.size() > refusal.size(), qPrintable(shown));

    // No longer busy, so another attempt can be made from the same screen.
    QVERIFY(!pageState()->property("isLoading").toBool());
    QCOMPARE(m_app->currentScreen(), u"ConnectPage"_s);
    QCOMPARE(MyApp::instance()->status(), MyApp::NeedsServer);
    // Nothing may be taken over in the running app, and the next line checks the same for the
    // stored settings.
    QCOMPARE(ServerSettings::instance()->source(), ServerSettings::None);
    QVERIFY(!QSettings().contains(u"server/url"_s));
}

void AppConnectTest::connectsAndRemembersTheServer_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain http on this computer") << false;
    QTest::newRow("the server's own certificate") << true;
}

void AppConnectTest::connectsAndRemembersTheServer()
{
    QFETCH(bool, tls);
    const Fixture &server = tls ? m_tls : m_http;

    m_app = std::make_unique<AppWindow>(AppWindow::NoServer{});
    QVERIFY(m_app->waitForScreen(u"ConnectPage"_s));
    enterCode(server.code);
    // The start screen appears only after the server has accepted the key, which can take a while
    // over TLS.
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s, 20000));
    QCOMPARE(m_app->depth(), 1);
    // Compares address, key and pin together. For the plain http server the pin must be saved as
    // empty.
    QCOMPARE(savedServer(), server.address);
    QCOMPARE(ServerSettings::instance()->source(), ServerSettings::Saved);
    QCOMPARE(client().url(), server.address.url);

    // Every request of the client goes over the pinned key: a sign-up and a sign-in.
    const QString email = TestBackend::uniqueEmail(u"connect"_s);
    TestBackend::signUpAndIn(client(), email);
    QVERIFY(!client().auth().accessToken().isEmpty());

    // A later start goes straight to the saved server.
    TestBackend::wait(client().auth().forgetSession());
    // A restart within the same process. The session was forgotten just before, so the way must
    // lead to the start screen and not into the signed-in app.
    MyApp::instance()->start();
    QVERIFY(AppWindow::waitUntil([] { return MyApp::instance()->status() == MyApp::Ready; }));
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    QCOMPARE(client().url(), server.address.url);
}

// One long path in which each stage leans on the one before: connected to the http server and
// signed in, the change is cancelled, then confirmed, then tried with a code that is refused, and
// at last made with the TLS server's code.
void AppConnectTest::settingsChangeTheServerAfterConfirmation()
{
    m_app = std::make_unique<AppWindow>(AppWindow::NoServer{});
    QVERIFY(m_app->waitForScreen(u"ConnectPage"_s));
    enterCode(m_http.code);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s, 20000));
    // Signs in through the client and not the screen. This session must survive the refused code
    // and be gone after the real change.
    TestBackend::signUpAndIn(client(), TestBackend::uniqueEmail(u"settings"_s));

    // The drawer's last entry opens the settings, which name the server.
    QVERIFY(m_app->openRoute(u"/home"_s));
    Navigator::instance()->openDrawer(Navigator::MemberDrawer);
    QVERIFY(AppWindow::waitUntil(
        [this] { return m_app->findObject(u"memberDrawer"_s)->property("opened").toBool(); }));
    m_app->click(u"drawerSettings"_s);
    QVERIFY(m_app->waitForScreen(u"SettingsPage"_s));
    QVERIFY(m_app->waitForSettled());
    // An open drawer lies over the page and would catch the presses below. Either it no longer
    // exists or it is hidden; both will do.
    QVERIFY(AppWindow::waitUntil([this] {
        const QObject *drawer = m_app->findObject(u"memberDrawer"_s);
        return !drawer || !drawer->property("visible").toBool();
    }));
    QCOMPARE(m_app->find(u"serverUrl"_s)->property("text").toString(), m_http.address.url.toString());

    // Cancelled: nothing changes.
    QObject *dialog = m_app->findObject(u"changeServerDialog"_s);
    m_app->click(u"changeServerButton"_s);
    QVERIFY(AppWindow::waitUntil([dialog] { return dialog->property("opened").toBool(); }));
    // Calls the dialog's own method, which is what its Cancel button leads to, once the dialog is
    // fully open.
    QMetaObject::invokeMethod(dialog, "reject");
    // A dialog still closing could catch the next press of the same button, so its end is waited
    // for.
    QVERIFY(AppWindow::waitUntil([dialog] { return !dialog->property("visible").toBool(); }));
    QCOMPARE(m_app->currentScreen(), u"SettingsPage"_s);

    // Confirmed: the connect screen, over the settings, says what connecting does.
    m_app->click(u"changeServerButton"_s);
    QVERIFY(AppWindow::waitUntil([dialog] { return dialog->property("opened").toBool(); }));
    QMetaObject::invokeMethod(dialog, "accept");
    QVERIFY(m_app->waitForScreen(u"ConnectPage"_s));
    QVERIFY(AppWindow::waitUntil([dialog] { return !dialog->property("visible").toBool(); }));
    // Two pages deep, unlike the first start: the settings lie below, so there is a way back and a
    // server to be replaced.
    QCOMPARE(m_app->depth(), 2);
    QVERIFY(m_app->find(u"backButton"_s)->isVisible());
    QVERIFY(m_app->find(u"replacesServer"_s)->isVisible());

    // A refused code leaves the member signed in to the old server.
    enterCode(codeFor(m_tls.address.url.toString(), m_tls.address.anonKey, kOtherPin));
    QVERIFY(AppWindow::waitUntil([this] { return !pageState()->property("errorText").toString().isEmpty(); },
                                 20000));
    // The saved server and the session are both checked, as a failed attempt must leave the two
    // untouched.
    QCOMPARE(savedServer(), m_http.address);
    QVERIFY(!client().auth().accessToken().isEmpty());

    // The new server: signed out, on its start screen, remembered.
    enterCode(m_tls.code);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s, 20000));
    // The screen and the client need not change at the same moment, so this waits until the client
    // uses the server the settings name.
    QVERIFY(AppWindow::waitUntil([] { return client().url() == ServerSettings::instance()->current().url; }));
    QCOMPARE(m_app->depth(), 1);
    QCOMPARE(savedServer(), m_tls.address);
    QCOMPARE(client().url(), m_tls.address.url);
    // The session belonged to the old server and must not be carried over to the new one.
    QVERIFY(client().auth().accessToken().isEmpty());
    // The sign-out may still be under way when the new screen shows. Waiting for it keeps
    // cleanup() from taking the window down in the middle.
    QVERIFY(AppWindow::waitUntil([] { return !MyApp::instance()->signOutPending(); }));
}

void AppConnectTest::commandLineCodeConnectsAtOnceWithoutAServer()
{
    // Offered before the window is made, because the code is taken up when the app starts.
    ServerSettings::instance()->offerCode(m_tls.code);
    m_app = std::make_unique<AppWindow>(AppWindow::NoServer{});
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s, 20000));
    QCOMPARE(savedServer(), m_tls.address);
    // Used up by connecting, so a later start does not offer it again.
    QVERIFY(ServerSettings::instance()->offeredCode().isEmpty());
}

void AppConnectTest::commandLineCodeForAnotherServerIsOnlyOffered()
{
    m_app = std::make_unique<AppWindow>(AppWindow::NoServer{});
    QVERIFY(m_app->waitForScreen(u"ConnectPage"_s));
    enterCode(m_http.code);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s, 20000));

    // The same server's code: nothing to ask.
    ServerSettings::instance()->offerCode(m_http.code);
    // An offered code is looked at by start(), so the app is started again in the same process.
    MyApp::instance()->start();
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    // A connect screen on top would make this 2.
    QCOMPARE(m_app->depth(), 1);

    // Another server's: offered over the start screen, filled in, and left to the user.
    ServerSettings::instance()->offerCode(m_tls.code);
    MyApp::instance()->start();
    QVERIFY(m_app->waitForScreen(u"ConnectPage"_s));
    QCOMPARE(m_app->depth(), 2);
    QCOMPARE(pageState()->property("code").value<TextHolder *>()->text(), m_tls.code);
    QVERIFY(m_app->find(u"replacesServer"_s)->isVisible());
    // That nothing happens cannot be waited for. The pause gives a connection made without asking
    // the time to show up in the saved server.
    QTest::qWait(500);
    QCOMPARE(savedServer(), m_http.address);

    m_app->click(u"backButton"_s);
    QVERIFY(m_app->waitForScreen(u"Authscreen"_s));
    // Going back turns the offer down, and the server saved before stays.
    QCOMPARE(savedServer(), m_http.address);
}

void AppConnectTest::environmentOverridesTheSettings()
{
    // Saves the TLS server, while the environment names the plain http one, so each check below
    // tells which of the two was used.
    QSettings().setValue(u"server/url"_s, m_tls.address.url.toString());
    QSettings().setValue(u"server/anonKey"_s, m_tls.address.anonKey);
    m_app = std::make_unique<AppWindow>(); // the environment names the plain-http fixture
    QCOMPARE(ServerSettings::instance()->source(), ServerSettings::Environment);
    QCOMPARE(client().url(), m_http.address.url);
    QVERIFY(m_app->openRoute(u"/settings"_s));
    // The notice takes the place of the button: while the environment names the server, the
    // settings screen offers no change.
    QVERIFY(m_app->find(u"serverFromEnvironment"_s)->isVisible());
    QVERIFY(!m_app->find(u"changeServerButton"_s)->isVisible());
    QCOMPARE(m_app->find(u"serverUrl"_s)->property("text").toString(), m_http.address.url.toString());
}

QTEST_MAIN(AppConnectTest)
#include "app_connect_test.moc"
