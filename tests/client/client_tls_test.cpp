// A backend serving over TLS with a certificate of its own, reached with and without its pin: the
// pinned key is trusted on every road to the server (REST, auth, the realtime socket) and no other
// key is; without a pin the certificate goes through the usual checks, which refuse it; a pin
// counts for its own server only.

#include "errors.h"
#include "http/http_client.h"
#include "http/tls_pin.h"
#include "realtime/realtime_channel.h"
#include "realtime/realtime_socket.h"
#include "test_backend.h"

#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using TestBackend::wait;

namespace {

// A certificate of another P-256 key, and the pin OpenSSL gives it:
//   openssl x509 -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64
const QByteArray kOtherCertificate = "-----BEGIN CERTIFICATE-----\n"
                                     "MIIBijCCAS+gAwIBAgIUMDQzpiUtt1jYLJ7MmDWqE0w+tLgwCgYIKoZIzj0EAwIw\n"
                                     "GTEXMBUGA1UEAwwOYW5vdGhlciBzZXJ2ZXIwIBcNMjYxMjE4MDg1OTI1WhgPMjEy\n"
                                     "NjExMjQwODU5MjVaMBkxFzAVBgNVBAMMDmFub3RoZXIgc2VydmVyMFkwEwYHKoZI\n"
                                     "zj0CAQYIKoZIzj0DAQcDQgAEdRyIHD8dxdGTENmODLUQL/RHFdCRhLXKYyqHvPAF\n"
                                     "6XyXJkonc0wwVlnWVGEdI0QCrERG4nCu6Ye7ren8+4QYIqNTMFEwHQYDVR0OBBYE\n"
                                     "FGRldNyLzrfLdsEUuy/9aE0sV26wMB8GA1UdIwQYMBaAFGRldNyLzrfLdsEUuy/9\n"
                                     "aE0sV26wMA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwIDSQAwRgIhAI6n3CsT\n"
                                     "iQtnXQTuB4DNGCIvuC1ssnMlvzWjhJuWyzuJAiEA03h/OLLiNSCN6kX+aNfqLzcI\n"
                                     "hTXxczsmIUKWsmTuBI8=\n"
                                     "-----END CERTIFICATE-----\n";
// Computed outside the code under test, which makes it an independent check of tlsPinOf(). It also
// serves as the wrong pin wherever a client has to meet a key it was not told of.
const QString kOtherPin = u"sha256/3XuEVNm4ghFeUQRN4aicPnbjjMJPT8CK7o+JmoY8GWw="_s;

// What a data row asks for; pinText() turns it into text when the test runs.
enum class Pin { Served, Other, None };
// Answered means that an HTTP response came back, whatever its status. Mismatch is the client's
// own error for a key that differs from the pin, and Refused covers its other network errors.
enum class Outcome { Answered, Mismatch, Refused };

QString pinText(Pin pin)
{
    switch (pin) {
    case Pin::Served:
        return TestBackend::info().tlsPin;
    case Pin::Other:
        return kOtherPin;
    case Pin::None:
        break;
    }
    return {};
}

// The certificate the server shows to anyone who asks, unchecked.
QSslCertificate servedCertificate()
{
    // Reads the certificate through a plain Qt socket, independent of the client under test. A
    // null certificate stands for a failed connection, and initTestCase() stops on it.
    const QUrl api = TestBackend::info().apiUrl;
    QSslSocket socket;
    // With the usual checks the handshake would fail on this certificate before it could be read.
    // Nothing is sent over the connection, so skipping them costs nothing here.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(api.host(), quint16(api.port()));
    if (!socket.waitForEncrypted(10000))
        return QSslCertificate();
    return socket.peerCertificate();
}

// While it lives, the system's CAs vouch for `certificate`, as if one of them had signed it.
class TrustedBySystem
{
public:
    // The default configuration belongs to the whole process and is picked up by connections set
    // up later, so an object of this class has to exist before the client it is meant for
    // connects.
    explicit TrustedBySystem(const QSslCertificate &certificate)
        : m_saved(QSslConfiguration::defaultConfiguration())
    {
        // Starts from a copy, so the CAs already in the configuration stay in force beside the
        // added certificate.
        QSslConfiguration trusting = m_saved;
        trusting.addCaCertificate(certificate);
        QSslConfiguration::setDefaultConfiguration(trusting);
    }
    // Puts back the configuration found at construction. Two objects alive at once would therefore
    // have to end in reverse order, or the added certificate would stay behind.
    ~TrustedBySystem() { QSslConfiguration::setDefaultConfiguration(m_saved); }
    // A copy would restore the saved configuration a second time, at a moment of its own.
    TrustedBySystem(const TrustedBySystem &) = delete;
    TrustedBySystem &operator=(const TrustedBySystem &) = delete;

private:
    QSslConfiguration m_saved;
};

// GET /auth/v1/health through `http`; the outcome, and the status when answered.
QPair<Outcome, int> getHealth(Supabase::HttpClient &http, const QUrl &url)
{
    Supabase::HttpRequest request;
    request.url = url;
    request.setHeader("apikey", TestBackend::info().anonKey.toUtf8());
    try {
        // Waits for the reply and throws if none comes. Exceptions other than the two kinds caught
        // below pass through and fail the test.
        return {Outcome::Answered, wait(http.send(request)).status};
    } catch (const Supabase::CertificateMismatch &) {
        // Caught ahead of NetworkError, so a mismatch keeps its own outcome even where it is a
        // kind of network error. The 0 says that there was no status to report.
        return {Outcome::Mismatch, 0};
    } catch (const Supabase::NetworkError &) {
        return {Outcome::Refused, 0};
    }
}

} // namespace

// The tests go from the inside out: first the functions that compute a pin, judge a list of errors
// and match a URL, then HTTP requests, then the realtime socket. The _data slots supply the rows,
// and most connecting tests get their client from makeClient(). The trust it may set up holds for
// the whole process, so cleanup() has to take it back before the next row.
class ClientTlsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void pinIsOfTheKey_data();
    void pinIsOfTheKey();
    void acceptsErrorsNamingThePinnedKeyOnly_data();
    void acceptsErrorsNamingThePinnedKeyOnly();
    void pinCoversItsServerOnly_data();
    void pinCoversItsServerOnly();
    void clientTrustsThePinnedKeyOnly_data();
    void clientTrustsThePinnedKeyOnly();
    void pinnedClientSignsInAndReads();
    void pinCountsForItsServerOnly_data();
    void pinCountsForItsServerOnly();
    void pinChangesAtRunTime();
    void realtimeTrustsThePinnedKeyOnly_data();
    void realtimeTrustsThePinnedKeyOnly();

private:
    // A client with `pin`; with `trustedBySystem`, the system's CAs vouch for the served
    // certificate until the test function ends.
    std::unique_ptr<Supabase::Client> makeClient(Pin pin, bool trustedBySystem = false);

    QTemporaryDir m_dir;
    // Set while the system is to trust the served certificate, and empty otherwise.
    std::optional<TrustedBySystem> m_trust;
    QSslCertificate m_served;
    QSslCertificate m_other;
    // Numbers the clients' folders, client-1, client-2 and so on, so that no client finds files
    // another one left.
    int m_clients = 0;
};

void ClientTlsTest::initTestCase()
{
    const TestBackend::Info backend = TestBackend::info();
    if (backend.apiUrl.isEmpty())
        QSKIP("needs the parish-tls backend fixture");
    // Over plain http no certificate would be checked, and the rows that expect an answer would
    // pass without testing anything.
    QCOMPARE(backend.apiUrl.scheme(), u"https"_s);
    QVERIFY(backend.tlsPin.startsWith(u"sha256/"_s));
    // Fetched here because the _data slots put it into their rows, and Qt Test runs initTestCase()
    // ahead of them.
    m_served = servedCertificate();
    QVERIFY(!m_served.isNull());
    m_other = QSslCertificate(kOtherCertificate);
    // A certificate that failed to parse would be null, and the rows about another key would then
    // be about no key at all.
    QVERIFY(!m_other.isNull());
}

void ClientTlsTest::cleanup()
{
    // Qt Test calls this after each data row, also when a check in it failed and returned early,
    // so the added trust cannot leak into the next row.
    m_trust.reset();
}

std::unique_ptr<Supabase::Client> ClientTlsTest::makeClient(Pin pin, bool trustedBySystem)
{
    // Done before the client is made, so its connections start out with the changed configuration.
    // emplace() destroys an earlier object first, which restores the original configuration before
    // it is saved anew.
    if (trustedBySystem)
        m_trust.emplace(m_served);
    Supabase::ClientOptions options;
    options.tlsPin = pinText(pin);
    options.timeout = 10s;
    // A short delay, so that the three failed attempts the realtime test waits for fit into its 10
    // seconds.
    options.reconnectDelays = {200ms};
    return TestBackend::makeClient(m_dir.path() + u"/client-"_s + QString::number(++m_clients), options);
}

void ClientTlsTest::pinIsOfTheKey_data()
{
    QTest::addColumn<QSslCertificate>("certificate");
    QTest::addColumn<QString>("pin");

    QTest::newRow("the served certificate: the server's pin") << m_served << TestBackend::info().tlsPin;
    // Read from the backend's data folder, so the test has to run on the same machine. If the file
    // is missing the list is empty, value(0) gives a null certificate and the row fails in its
    // comparison.
    const auto onDisk = QSslCertificate::fromPath(TestBackend::info().dataDir + u"/tls/cert.pem"_s);
    QTest::newRow("the certificate in the data folder: the same pin")
        << onDisk.value(0) << TestBackend::info().tlsPin;
    QTest::newRow("another key's certificate: OpenSSL's pin") << m_other << kOtherPin;
    QTest::newRow("no certificate: no pin") << QSslCertificate() << QString();
}

void ClientTlsTest::pinIsOfTheKey()
{
    QFETCH(QSslCertificate, certificate);
    QFETCH(QString, pin);
    // For a null certificate the result has to be an empty text, as the last row asks.
    QCOMPARE(Supabase::tlsPinOf(certificate), pin);
}

void ClientTlsTest::acceptsErrorsNamingThePinnedKeyOnly_data()
{
    QTest::addColumn<QList<QSslError>>("errors");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("accepted");

    const QString pin = TestBackend::info().tlsPin;
    const QSslError selfSigned(QSslError::SelfSignedCertificate, m_served);
    // The pin vouches for the key and not for a name, so a wrong host name is forgiven as long as
    // the error is about the pinned certificate.
    const QSslError otherName(QSslError::HostNameMismatch, m_served);
    QTest::newRow("the pinned key, self-signed") << QList{selfSigned} << pin << true;
    QTest::newRow("the pinned key, by another name") << QList{selfSigned, otherName} << pin << true;
    QTest::newRow("another key") << QList{QSslError(QSslError::SelfSignedCertificate, m_other)} << pin
                                 << false;
    // One error about another certificate is enough to refuse, though the first in the list names
    // the pinned key. Looking at the first error alone would fail this row.
    QTest::newRow("an error naming another key besides")
        << QList{selfSigned, QSslError(QSslError::CertificateUntrusted, m_other)} << pin << false;
    // An error without a certificate cannot be tied to the pinned key, so it counts against
    // acceptance.
    QTest::newRow("an error naming no certificate besides")
        << QList{selfSigned, QSslError(QSslError::NoPeerCertificate)} << pin << false;
    // A test of whether every error names the pinned key would hold for an empty list, so this
    // case needs an answer of its own, and the answer is no.
    QTest::newRow("no errors at all") << QList<QSslError>() << pin << false;
    QTest::newRow("no pin") << QList{selfSigned} << QString() << false;
}

void ClientTlsTest::acceptsErrorsNamingThePinnedKeyOnly()
{
    QFETCH(QList<QSslError>, errors);
    QFETCH(QString, pin);
    QFETCH(bool, accepted);
    QCOMPARE(Supabase::acceptsPinnedKey(errors, pin), accepted);
}

// Works on URLs alone, without a connection. A pin covers a URL when both sides are encrypted and
// host and port agree; the path plays no part.
void ClientTlsTest::pinCoversItsServerOnly_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("covered");

    const QString pin = kOtherPin;
    QTest::newRow("the server") << u"https://parish.example:8443"_s << pin
                                << u"https://parish.example:8443/rest/v1/posts"_s << true;
    // wss counts as the same server as https, since the realtime socket shares its host and port.
    QTest::newRow("its realtime socket") << u"https://parish.example:8443"_s << pin
                                         << u"wss://parish.example:8443/realtime/v1/websocket"_s << true;
    // A missing port means 443 for https, and host names compare without regard to case.
    QTest::newRow("the default port, written or not")
        << u"https://parish.example"_s << pin << u"https://PARISH.example:443/x"_s << true;
    // Without a port the request goes to 443, not to the pinned 8443.
    QTest::newRow("another port") << u"https://parish.example:8443"_s << pin << u"https://parish.example/x"_s
                                  << false;
    QTest::newRow("another host") << u"https://parish.example:8443"_s << pin
                                  << u"https://images.example:8443/x"_s << false;
    QTest::newRow("plain http to the same place")
        << u"https://parish.example:8443"_s << pin << u"http://parish.example:8443/x"_s << false;
    // The pin is void from the start here: the server's own URL is not encrypted, and a request
    // over https does not revive it.
    QTest::newRow("a server on plain http pins nothing")
        << u"http://parish.example:8443"_s << pin << u"https://parish.example:8443/x"_s << false;
    QTest::newRow("no pin") << u"https://parish.example:8443"_s << QString()
                            << u"https://parish.example:8443/x"_s << false;
}

void ClientTlsTest::pinCoversItsServerOnly()
{
    QFETCH(QString, server);
    QFETCH(QString, pin);
    QFETCH(QString, url);
    QFETCH(bool, covered);
    QCOMPARE(Supabase::TlsPin::forServer(QUrl(server), pin).covers(QUrl(url)), covered);
}

// Each of the three pins is tried with and without a CA vouching for the certificate, six rows in
// all.
void ClientTlsTest::clientTrustsThePinnedKeyOnly_data()
{
    QTest::addColumn<Pin>("pin");
    QTest::addColumn<bool>("trustedBySystem");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("the served key's pin: answered") << Pin::Served << false << Outcome::Answered;
    QTest::newRow("another key's pin: a mismatch") << Pin::Other << false << Outcome::Mismatch;
    // The certificate is nobody's but the server's: no CA of the system vouches for it.
    QTest::newRow("no pin: refused as untrusted") << Pin::None << false << Outcome::Refused;
    // A pin is the only trust there is: a CA's word neither helps nor hurts.
    QTest::newRow("vouched for, the served key's pin: answered") << Pin::Served << true << Outcome::Answered;
    // A pin replaces the usual checks and is not added to them. If a CA's word were enough by
    // itself, this row would be answered.
    QTest::newRow("vouched for, another key's pin: a mismatch") << Pin::Other << true << Outcome::Mismatch;
    // Also shows that the added trust takes effect. Without this row, the two above would pass
    // even if TrustedBySystem did nothing.
    QTest::newRow("vouched for, no pin: answered") << Pin::None << true << Outcome::Answered;
}

void ClientTlsTest::clientTrustsThePinnedKeyOnly()
{
    QFETCH(Pin, pin);
    QFETCH(bool, trustedBySystem);
    QFETCH(Outcome, outcome);
    // Kept in a variable, because getHealth() works on a reference to the HTTP client inside it.
    const auto client = makeClient(pin, trustedBySystem);
    const auto [got, status] = getHealth(client->http(), client->serviceUrl(u"/auth/v1/health"_s));
    QCOMPARE(got, outcome);
    // In the other outcomes getHealth() reports 0, so there is no status to compare.
    if (outcome == Outcome::Answered)
        QCOMPARE(status, 200);
}

// Takes a pinned client through real use: sign-up, sign-in, a read of the user's own profile and a
// list of posts. The last call has no result to check, it only must not throw.
void ClientTlsTest::pinnedClientSignsInAndReads()
{
    const auto client = makeClient(Pin::Served);
    const QString email = TestBackend::uniqueEmail(u"tls"_s);
    const QString userId = TestBackend::signUpAndIn(*client, email);
    QVERIFY(!userId.isEmpty());
    const QJsonObject profile =
        wait(client->from(u"profiles"_s).select(u"id"_s).eq(u"id"_s, userId).single());
    QCOMPARE(profile.value(u"id"_s).toString(), userId);
    wait(client->from(u"posts"_s).select().execute());
}

void ClientTlsTest::pinCountsForItsServerOnly_data()
{
    QTest::addColumn<QString>("pinnedHost"); // empty: the server's
    QTest::addColumn<int>("pinnedPortOffset");
    QTest::addColumn<QString>("requestHost"); // empty: the server's
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("pinned for it") << QString() << 0 << QString() << Outcome::Answered;
    // Refused and not a mismatch: a pin for another port does not cover the request, so the usual
    // checks apply and reject the certificate.
    QTest::newRow("pinned for another port") << QString() << 1 << QString() << Outcome::Refused;
    // The certificate names localhost too: only the pin's absence refuses it.
    QTest::newRow("pinned for it, reached by another name")
        << QString() << 0 << u"localhost"_s << Outcome::Refused;
    QTest::newRow("pinned under that other name")
        << u"localhost"_s << 0 << u"localhost"_s << Outcome::Answered;
}

void ClientTlsTest::pinCountsForItsServerOnly()
{
    QFETCH(QString, pinnedHost);
    QFETCH(int, pinnedPortOffset);
    QFETCH(QString, requestHost);
    QFETCH(Outcome, outcome);

    const TestBackend::Info backend = TestBackend::info();
    QUrl pinned = backend.apiUrl;
    if (!pinnedHost.isEmpty())
        pinned.setHost(pinnedHost);
    // With offset 0 this keeps the server's port; with 1 the pin is for a neighbouring port while
    // the request still goes to the real one.
    pinned.setPort(backend.apiUrl.port() + pinnedPortOffset);
    // Keeps scheme, host and port of the API's URL and replaces the path.
    QUrl url = backend.apiUrl.resolved(QUrl(u"/auth/v1/health"_s));
    if (!requestHost.isEmpty())
        url.setHost(requestHost);

    // The manager takes a function that yields the pin, here one that returns its own copy each
    // time.
    Supabase::PinnedNetworkAccessManager network(
        [pin = Supabase::TlsPin::forServer(pinned, backend.tlsPin)] { return pin; });
    // Declared after the manager it points to, and so destroyed before it.
    Supabase::HttpClient http(&network, 10s);
    QCOMPARE(getHealth(http, url).first, outcome);
}

void ClientTlsTest::pinChangesAtRunTime()
{
    const TestBackend::Info backend = TestBackend::info();
    Supabase::TlsPin current = Supabase::TlsPin::forServer(backend.apiUrl, kOtherPin);
    // Captures `current` by reference, so the assignment below reaches the manager. This requires
    // `current` to outlive it, which the order of declaration ensures.
    Supabase::PinnedNetworkAccessManager network([&current] { return current; });
    Supabase::HttpClient http(&network, 10s);
    const QUrl url = backend.apiUrl.resolved(QUrl(u"/auth/v1/health"_s));

    QCOMPARE(getHealth(http, url).first, Outcome::Mismatch);
    current.pin = backend.tlsPin;
    // The same manager now succeeds, which shows that it asks for the pin again instead of keeping
    // the first one, and that the earlier refusal does not stick.
    QCOMPARE(getHealth(http, url), qMakePair(Outcome::Answered, 200));
}

// The same six combinations as for HTTP requests. The socket reports no kind of failure here, so a
// mismatch and a refusal both count as not joining.
void ClientTlsTest::realtimeTrustsThePinnedKeyOnly_data()
{
    QTest::addColumn<Pin>("pin");
    QTest::addColumn<bool>("trustedBySystem");
    QTest::addColumn<bool>("joins");

    QTest::newRow("the served key's pin: joins") << Pin::Served << false << true;
    QTest::newRow("another key's pin: never connects") << Pin::Other << false << false;
    QTest::newRow("no pin: never connects") << Pin::None << false << false;
    QTest::newRow("vouched for, the served key's pin: joins") << Pin::Served << true << true;
    QTest::newRow("vouched for, another key's pin: never connects") << Pin::Other << true << false;
    QTest::newRow("vouched for, no pin: joins") << Pin::None << true << true;
}

void ClientTlsTest::realtimeTrustsThePinnedKeyOnly()
{
    QFETCH(Pin, pin);
    QFETCH(bool, trustedBySystem);
    QFETCH(bool, joins);
    const auto client = makeClient(pin, trustedBySystem);
    Supabase::RealtimeSocket &socket = client->realtime();
    // The spies are set up before connectSocket(), so not even the first signal is missed.
    QSignalSpy opened(&socket, &Supabase::RealtimeSocket::opened);
    QSignalSpy closed(&socket, &Supabase::RealtimeSocket::closed);
    auto *channel = socket.channel(
        u"realtime:public:posts:tls"_s,
        QJsonArray{QJsonObject{{u"event"_s, u"*"_s}, {u"schema"_s, u"public"_s}, {u"table"_s, u"posts"_s}}});
    QSignalSpy subscribed(channel, &Supabase::RealtimeChannel::subscribed);
    // Called while there is no connection yet; the join has to follow by itself once the socket
    // opens.
    channel->subscribe();
    socket.connectSocket();

    if (joins) {
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 1, 10000);
        QVERIFY(socket.isConnected());
        // A new connection meets the same key and is let through again.
        socket.dropConnection();
        // The second `subscribed` comes without another call of subscribe(), so the channel has
        // rejoined by itself. Exactly two `opened` then mean that a single reconnect was enough.
        QTRY_COMPARE_WITH_TIMEOUT(subscribed.size(), 2, 10000);
        QCOMPARE(opened.size(), 2);
    } else {
        // Refused at each attempt, and tried again as after any failed connection.
        QTRY_VERIFY_WITH_TIMEOUT(closed.size() >= 3, 10000);
        // Looked at only after three failures, so the zeros cover repeated attempts and not just
        // the time before the first one.
        QCOMPARE(opened.size(), 0);
        QCOMPARE(subscribed.size(), 0);
        QVERIFY(!socket.isConnected());
    }
    // Deleted here while the client, and with it the socket, is still alive; the client goes at
    // the end of the function.
    delete channel;
}

// The sockets and timed waits above need an event loop, which this main provides without a
// display.
QTEST_GUILESS_MAIN(ClientTlsTest)
#include "client_tls_test.moc"
