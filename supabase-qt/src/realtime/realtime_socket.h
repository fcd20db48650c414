#pragma once
// The client's one realtime websocket (Phoenix protocol, vsn 2.0.0): heartbeats, reconnects with
// backoff, and the channels on it, which rejoin after every reconnect.

#include "http/tls_pin.h"

#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace Supabase {

class Client;
class RealtimeChannel;

class RealtimeSocket : public QObject
{
    Q_OBJECT
public:
    explicit RealtimeSocket(Client *client);
    ~RealtimeSocket() override;

    // A channel on `topic` ("realtime:..."), owned by the socket until its user deletes it.
    RealtimeChannel *channel(const QString &topic, const QJsonArray &postgresChanges);

    // The token channels join with and are sent when it changes; empty means the anon key.
    void setAccessToken(const QString &token);
    QString accessToken() const;

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void connectSocket();
    // Drops the connection as a network failure would (the socket then reconnects).
    void dropConnection();

    QString makeRef();
    void push(const QJsonArray &frame);
    const Client &client() const { return *m_client; }

Q_SIGNALS:
    void opened();
    void closed();

private:
    QUrl endpoint() const;
    void onConnected();
    void onGone();
    void onMessage(const QString &text);
    void sendHeartbeat();

    Client *m_client;
    TlsPin m_pin;
    QWebSocket m_socket;
    QTimer m_heartbeat;
    QTimer m_reconnect;
    int m_attempt = 0;
    qint64 m_ref = 0;
    QString m_pendingHeartbeat;
    QString m_token;
    bool m_wanted = false;
    QList<QPointer<RealtimeChannel>> m_channels;
};

} // namespace Supabase
