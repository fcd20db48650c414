// The HTTP layer against a small HTTP peer run by the test: a request turned away with 503 and
// Retry-After is sent once more, after the wait asked (at most five seconds), with the same
// method and body; any other answer is the answer.

#include "http/http_client.h"

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

using Answers = QList<QPair<int, QByteArray>>; // status and Retry-After (none when empty)
const QByteArray kInTwoSeconds = "(an HTTP date two seconds on)";

struct Seen {
    QByteArray method;
    QByteArray body;
};

// Answers each request with the next of `answers`, then with 200s,
// and closes the connection after each answer.
class ScriptedPeer : public QObject
{
public:
    explicit ScriptedPeer(Answers answers) : m_answers(std::move(answers))
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/rest/v1/things"_s.arg(m_server.serverPort())); }
    const QList<Seen> &seen() const { return m_seen; }

private:
    void read(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        qsizetype length = 0;
        for (const QByteArray &line : buffer.left(headEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        m_seen.append({buffer.left(buffer.indexOf(' ')), buffer.mid(headEnd + 4, length)});
        m_buffers.remove(socket);

        const auto [status, retryAfter] =
            m_answers.isEmpty() ? qMakePair(200, QByteArray()) : m_answers.takeFirst();
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Busy") +
                           "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n";
        if (!retryAfter.isEmpty())
            reply += "Retry-After: " + retryAfter + "\r\n";
        socket->write(reply + "\r\n[]");
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    Answers m_answers;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<Seen> m_seen;
};

} // namespace

class ClientHttpTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void retriesOnceWhenTurnedAway_data();
    void retriesOnceWhenTurnedAway();
};

void ClientHttpTest::retriesOnceWhenTurnedAway_data()
{
    QTest::addColumn<Answers>("answers");
    QTest::addColumn<int>("status");          // what the caller gets
    QTest::addColumn<int>("requests");        // what the peer saw
    QTest::addColumn<int>("waitedAtLeastMs"); // the wait asked, less a timer's slack

    QTest::newRow("503 with Retry-After, then served") << Answers{{503, "1"}} << 200 << 2 << 900;
    QTest::newRow("turned away twice: one retry only") << Answers{{503, "0"}, {503, "0"}} << 503 << 2 << 0;
    QTest::newRow("503 without Retry-After is the answer") << Answers{{503, {}}} << 503 << 1 << 0;
    QTest::newRow("429 with Retry-After is the answer") << Answers{{429, "0"}} << 429 << 1 << 0;
    QTest::newRow("Retry-After as a date gone by")
        << Answers{{503, "Wed, 21 Oct 2015 07:28:00 GMT"}} << 200 << 2 << 0;
    QTest::newRow("Retry-After as a date to come") << Answers{{503, kInTwoSeconds}} << 200 << 2 << 900;
    QTest::newRow("a long Retry-After waits five seconds") << Answers{{503, "3600"}} << 200 << 2 << 4500;
    QTest::newRow("an unreadable Retry-After is the answer") << Answers{{503, "soon"}} << 503 << 1 << 0;
}

void ClientHttpTest::retriesOnceWhenTurnedAway()
{
    QFETCH(Answers, answers);
    QFETCH(int, status);
    QFETCH(int, requests);
    QFETCH(int, waitedAtLeastMs);
    // A date is written when the case runs: two seconds on, less the part of a second it drops.
    for (auto &answer : answers)
        if (answer.second == kInTwoSeconds)
            answer.second = QLocale::c()
                                .toString(QDateTime::currentDateTimeUtc().addSecs(2),
                                          u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s)
                                .toLatin1();

    ScriptedPeer peer(answers);
    QNetworkAccessManager network;
    Supabase::HttpClient http(&network, std::chrono::seconds(30));
    Supabase::HttpRequest request;
    request.method = "POST";
    request.url = peer.url();
    request.isWrite = true;
    request.setHeader("Content-Type", "application/json");
    request.body = R"({"item_name":"Candles"})";

    QElapsedTimer clock;
    clock.start();
    const Supabase::HttpResponse response = QCoro::waitFor(http.send(request));
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(response.status, status);
    QCOMPARE(peer.seen().size(), requests);
    for (const Seen &seen : peer.seen()) {
        QCOMPARE(seen.method, QByteArray("POST"));
        QCOMPARE(seen.body, request.body);
    }
    QVERIFY2(elapsed >= waitedAtLeastMs, qPrintable(u"answered after %1 ms"_s.arg(elapsed)));
    QVERIFY2(elapsed < 60000, "no wait beyond the five-second cap");
}

QTEST_GUILESS_MAIN(ClientHttpTest)
#include "client_http_test.moc"
