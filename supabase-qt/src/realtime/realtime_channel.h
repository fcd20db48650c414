#pragma once
// One Phoenix channel with postgres_changes bindings: join, leave, rejoin, and its changes.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>

namespace Supabase {

class RealtimeSocket;

class RealtimeChannel : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, Joining, Joined, Errored };

    RealtimeChannel(RealtimeSocket *socket, const QString &topic, const QJsonArray &postgresChanges);

    void subscribe();
    void unsubscribe();
    State state() const { return m_state; }
    const QString &topic() const { return m_topic; }

Q_SIGNALS:
    // "Subscribed to PostgreSQL": every change committed from now on will arrive. Emitted again
    // after each rejoin, when changes in between may have been missed.
    void subscribed();
    void postgresChange(const QJsonObject &data);
    void errorOccurred(const QString &message);

private:
    friend class RealtimeSocket;
    void handle(const QString &joinRef, const QString &ref, const QString &event, const QJsonObject &payload);
    void join();
    void socketOpened();
    void socketClosed();
    void scheduleRejoin();
    void sendAccessToken(const QString &token);

    RealtimeSocket *m_socket;
    QString m_topic;
    QJsonArray m_postgresChanges;
    State m_state = State::Closed;
    bool m_wanted = false;
    QString m_joinRef;
    QList<qint64> m_bindingIds;
    QTimer m_joinTimeout;
    QTimer m_rejoin;
    int m_rejoinAttempt = 0;
};

} // namespace Supabase
