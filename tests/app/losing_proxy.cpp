/*
 * Relays bytes both ways between the app and the upstream server, with one pair of sockets per
 * accepted connection. loseAnswers() arms a marker; when data from the app contains it, that
 * connection's flag is set, and the server's next data cuts both sockets instead of being passed
 * on.
 */
#include "losing_proxy.h"

#include <QPointer>
#include <QTcpSocket>

LosingProxy::LosingProxy(const QUrl &upstream, QObject *parent) : QObject(parent), m_upstream(upstream)
{
    m_server.listen(QHostAddress::LocalHost);
    connect(&m_server, &QTcpServer::newConnection, this, &LosingProxy::accept);
}

QUrl LosingProxy::url() const
{
    QUrl url = m_upstream;
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_server.serverPort());
    return url;
}

void LosingProxy::loseAnswers(const QByteArray &marker, int count)
{
    m_marker = marker;
    m_toLose = count;
    m_seen = 0;
}

void LosingProxy::accept()
{
    while (QTcpSocket *app = m_server.nextPendingConnection()) {
        // A child of the app's socket, so deleting that one frees both.
        auto *server = new QTcpSocket(app);
        // Set when a request whose answer is to be lost has gone to the server.
        auto losing = std::make_shared<bool>(false);
        connect(app, &QTcpSocket::readyRead, server, [this, app, server, losing] {
            const QByteArray data = app->readAll();
            if (!m_marker.isEmpty() && data.contains(m_marker)) {
                ++m_seen;
                // After loseAnswers(marker, 1) the first match takes the count to 0 and later
                // matches pass; a negative count is never used up.
                if (m_toLose != 0) {
                    *losing = true;
                    if (m_toLose > 0)
                        --m_toLose;
                }
            }
            server->write(data);
        });
        connect(server, &QTcpSocket::readyRead, app, [app, server, losing] {
            const QByteArray answer = server->readAll();
            if (*losing) { // the server has acted and answered: the app never hears of it
                server->abort();
                app->abort();
                app->deleteLater();
                return;
            }
            app->write(answer);
        });
        connect(app, &QTcpSocket::disconnected, app, [app, server] {
            // disconnectFromHost() sends what is still buffered before closing, where abort()
            // drops it.
            server->disconnectFromHost();
            app->deleteLater();
        });
        connect(server, &QTcpSocket::disconnected, app, [app] { app->disconnectFromHost(); });
        server->connectToHost(m_upstream.host(), quint16(m_upstream.port()));
    }
}
