/*
 * Keeps one websocket open once connectSocket() has been called, and passes its frames to the
 * channels. onConnected() starts the heartbeat and tells each live channel; onGone() stops the
 * heartbeat, tells them again and arms m_reconnect, whose timeout comes back to connectSocket().
 * Incoming text passes through onMessage(), which answers heartbeats itself and hands the rest to
 * the channels by topic. m_wanted decides whether a lost connection is retried, and an active
 * m_reconnect means that a retry is already due.
 */
#include "realtime/realtime_socket.h"

#include "client.h"
#include "errors.h"
#include "realtime/realtime_channel.h"

#include "json/json.h"
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace Supabase {

RealtimeSocket::RealtimeSocket(Client *client)
    : QObject(client), m_client(client), m_pin(TlsPin::forServer(client->url(), client->options().tlsPin))
{
    m_heartbeat.setInterval(client->options().heartbeatInterval);
    m_reconnect.setSingleShot(true);
    connect(&m_heartbeat, &QTimer::timeout, this, &RealtimeSocket::sendHeartbeat);
    connect(&m_reconnect, &QTimer::timeout, this, &RealtimeSocket::connectSocket);
    connect(&m_socket, &QWebSocket::connected, this, &RealtimeSocket::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &RealtimeSocket::onGone);
    // A refused connection may end in an error without `disconnected`: both lead to one retry.
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            onGone();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &RealtimeSocket::onMessage);
    // The handshake's errors come before the upgrade request, which carries the anon key: a
    // server with another key never sees it. A refused key fails like any lost connection.
    connect(
        &m_socket, &QWebSocket::sslErrors, this,
        [this](const QList<QSslError> &errors) {
            // ignoreSslErrors() works only while the signal is being emitted, so this slot must
            // run directly. Errors are left standing, and the handshake fails, unless the pin
            // covers this URL and the errors match the pinned key.
            if (m_pin.covers(m_socket.requestUrl()) && acceptsPinnedKey(errors, m_pin.pin))
                m_socket.ignoreSslErrors(errors);
        },
        Qt::DirectConnection);
}

RealtimeSocket::~RealtimeSocket()
{
    m_wanted = false;
    // abort() can emit `disconnected`. Cutting the connections first keeps onGone() from calling
    // channels and emitting closed() in the middle of destruction.
    m_socket.disconnect(this);
    m_socket.abort();
}

QUrl RealtimeSocket::endpoint() const
{
    QUrl url = m_client->serviceUrl(u"/realtime/v1/websocket"_s);
    url.setScheme(url.scheme() == u"https"_s ? u"wss"_s : u"ws"_s);
    QUrlQuery query;
    // QUrlQuery takes values as already encoded text, so the key is encoded first: a '+' goes out
    // as %2B and cannot be read as a space.
    query.addQueryItem(u"apikey"_s, QString::fromLatin1(QUrl::toPercentEncoding(m_client->anonKey())));
    query.addQueryItem(u"vsn"_s, u"2.0.0"_s);
    url.setQuery(query);
    return url;
}

RealtimeChannel *RealtimeSocket::channel(const QString &topic, const QJsonArray &postgresChanges)
{
    auto *channel = new RealtimeChannel(this, topic, postgresChanges);
    // Channels deleted by their user leave null pointers behind. They are cleared only here, so
    // every loop over the list still tests for null.
    m_channels.removeAll(nullptr);
    m_channels.append(channel);
    return channel;
}

void RealtimeSocket::setAccessToken(const QString &token)
{
    if (token == m_token)
        return;
    m_token = token;
    // Sends accessToken() rather than `token`, so that clearing the token gives the channels the
    // anon key and not an empty string.
    for (const auto &channel : std::as_const(m_channels))
        if (channel)
            channel->sendAccessToken(accessToken());
}

QString RealtimeSocket::accessToken() const
{
    return m_token.isEmpty() ? m_client->anonKey() : m_token;
}

void RealtimeSocket::connectSocket()
{
    m_wanted = true;
    // A pending retry keeps its delay even if a caller asks again. The single-shot timer is no
    // longer active when its own timeout calls this, so the retry itself gets through.
    if (m_socket.state() != QAbstractSocket::UnconnectedState || m_reconnect.isActive())
        return;
    const QUrl url = endpoint();
    if (m_pin.covers(url))
        m_socket.setSslConfiguration(pinnedSslConfiguration());
    m_socket.open(url);
}

void RealtimeSocket::dropConnection()
{
    m_socket.abort();
}

QString RealtimeSocket::makeRef()
{
    return QString::number(++m_ref);
}

void RealtimeSocket::push(const QJsonArray &frame)
{
    // A frame pushed while disconnected is dropped, not queued.
    if (isConnected())
        m_socket.sendTextMessage(QString::fromUtf8(Json::serialize(frame)));
}

void RealtimeSocket::onConnected()
{
    m_attempt = 0;
    m_pendingHeartbeat.clear();
    m_heartbeat.start();
    Q_EMIT opened();
    for (const auto &channel : std::as_const(m_channels))
        if (channel)
            channel->socketOpened();
}

void RealtimeSocket::onGone()
{
    m_heartbeat.stop();
    m_pendingHeartbeat.clear();
    for (const auto &channel : std::as_const(m_channels))
        if (channel)
            channel->socketClosed();
    Q_EMIT closed();
    // `error` and `disconnected` may both report one loss. The active timer makes the second call
    // stop here, so m_attempt grows once per loss.
    if (!m_wanted || m_reconnect.isActive())
        return;
    const auto &delays = m_client->options().reconnectDelays;
    // The last delay repeats: with three delays, attempts 0, 1, 2, 3 use indexes 0, 1, 2, 2. The
    // list must hold at least one, since an empty one would give index -1.
    m_reconnect.start(delays.at(qMin(m_attempt, int(delays.size()) - 1)));
    ++m_attempt;
}

void RealtimeSocket::sendHeartbeat()
{
    // No answer to the last heartbeat in a whole period: the connection is dead even if TCP
    // has not noticed. Closing it leads to a reconnect and a rejoin of every channel.
    if (!m_pendingHeartbeat.isEmpty()) {
        // close() alone would wait for the closing handshake of a peer that no longer answers;
        // abort() ends the connection at once.
        m_socket.close(QWebSocketProtocol::CloseCodeNormal, u"heartbeat timeout"_s);
        m_socket.abort();
        return;
    }
    m_pendingHeartbeat = makeRef();
    push({QJsonValue::Null, m_pendingHeartbeat, u"phoenix"_s, u"heartbeat"_s, QJsonObject()});
}

void RealtimeSocket::onMessage(const QString &text)
{
    QJsonArray frame;
    try {
        frame = Json::parse(text.toUtf8()).toArray();
    } catch (const BadResponse &) {
        return;
    }
    // A frame is [join ref, ref, topic, event, payload]. JSON that is not an array becomes an
    // empty one and is dropped here too.
    if (frame.size() != 5)
        return;
    const QString joinRef = frame.at(0).toString();
    const QString ref = frame.at(1).toString();
    const QString topic = frame.at(2).toString();
    const QString event = frame.at(3).toString();
    if (topic == u"phoenix"_s) {
        if (ref == m_pendingHeartbeat)
            m_pendingHeartbeat.clear();
        return;
    }
    const QJsonObject payload = frame.at(4).toObject();
    const auto channels = m_channels; // a handler may add or delete channels
    for (const auto &channel : channels)
        if (channel && channel->topic() == topic)
            channel->handle(joinRef, ref, event, payload);
}

} // namespace Supabase
