/*
 * Keeps one topic joined over a shared socket. subscribe() records the wish in m_wanted and joins,
 * at once or when the socket opens; handle() moves the state on from the server's messages. A
 * refused join, a timeout or a close by the server leads to scheduleRejoin(), while a lost socket
 * waits for socketOpened(). m_joinRef names the current join, and messages bearing another one are
 * dropped.
 */
#include "realtime/realtime_channel.h"

#include "client.h"
#include "realtime/realtime_socket.h"

using namespace Qt::StringLiterals;

namespace Supabase {

RealtimeChannel::RealtimeChannel(RealtimeSocket *socket, const QString &topic,
                                 const QJsonArray &postgresChanges)
    : QObject(socket), m_socket(socket), m_topic(topic), m_postgresChanges(postgresChanges)
{
    m_joinTimeout.setSingleShot(true);
    m_joinTimeout.setInterval(socket->client().options().joinTimeout);
    m_rejoin.setSingleShot(true);
    connect(&m_joinTimeout, &QTimer::timeout, this, [this] {
        Q_EMIT errorOccurred(u"The realtime channel did not answer in time."_s);
        // Tells the server to drop a join it may still accept. A late reply to it is ignored,
        // because the state is no longer Joining.
        m_socket->push({m_joinRef, m_socket->makeRef(), m_topic, u"phx_leave"_s, QJsonObject()});
        m_state = State::Errored;
        scheduleRejoin();
    });
    connect(&m_rejoin, &QTimer::timeout, this, &RealtimeChannel::join);
}

void RealtimeChannel::subscribe()
{
    m_wanted = true;
    if (m_socket->isConnected())
        join();
    else
        m_socket->connectSocket(); // joins from socketOpened()
}

void RealtimeChannel::unsubscribe()
{
    // Cleared first, since join(), scheduleRejoin() and handle() all return early without it.
    m_wanted = false;
    m_joinTimeout.stop();
    m_rejoin.stop();
    if (m_state == State::Joined || m_state == State::Joining)
        m_socket->push({m_joinRef, m_socket->makeRef(), m_topic, u"phx_leave"_s, QJsonObject()});
    m_state = State::Closed;
}

void RealtimeChannel::join()
{
    if (!m_wanted || !m_socket->isConnected())
        return;
    // Each join gets a new reference, and the binding ids of the previous join no longer apply.
    m_joinRef = m_socket->makeRef();
    m_bindingIds.clear();
    m_state = State::Joining;
    const QJsonObject config{
        {u"broadcast"_s, QJsonObject{{u"ack"_s, false}, {u"self"_s, false}}},
        {u"presence"_s, QJsonObject{{u"key"_s, u""_s}, {u"enabled"_s, false}}},
        {u"postgres_changes"_s, m_postgresChanges},
        {u"private"_s, false},
    };
    // The join is its own reference, so its reply is known by ref == m_joinRef.
    m_socket->push({m_joinRef, m_joinRef, m_topic, u"phx_join"_s,
                    QJsonObject{{u"config"_s, config}, {u"access_token"_s, m_socket->accessToken()}}});
    m_joinTimeout.start();
}

void RealtimeChannel::socketOpened()
{
    m_rejoin.stop();
    if (m_wanted)
        join();
}

void RealtimeChannel::socketClosed()
{
    // Neither timer is of use without a socket. A channel closed by unsubscribe() stays Closed.
    m_joinTimeout.stop();
    m_rejoin.stop();
    if (m_state != State::Closed)
        m_state = State::Errored;
}

void RealtimeChannel::scheduleRejoin()
{
    // One pending rejoin is enough; a second failure neither restarts the timer nor counts as an
    // attempt.
    if (!m_wanted || m_rejoin.isActive())
        return;
    const auto &delays = m_socket->client().options().reconnectDelays;
    // The last delay repeats: with three delays, attempts 0, 1, 2, 3 use entries 0, 1, 2, 2. The
    // list must hold at least one.
    m_rejoin.start(delays.at(qMin(m_rejoinAttempt, int(delays.size()) - 1)));
    ++m_rejoinAttempt;
}

void RealtimeChannel::sendAccessToken(const QString &token)
{
    if (m_state == State::Joined)
        m_socket->push({m_joinRef, m_socket->makeRef(), m_topic, u"access_token"_s,
                        QJsonObject{{u"access_token"_s, token}}});
}

void RealtimeChannel::handle(const QString &joinRef, const QString &ref, const QString &event,
                             const QJsonObject &payload)
{
    // Answers to an earlier join of this topic are stale.
    if (!joinRef.isEmpty() && joinRef != m_joinRef)
        return;
    if (!m_wanted)
        return;

    if (event == u"phx_reply"_s && ref == m_joinRef && m_state == State::Joining) {
        m_joinTimeout.stop();
        if (payload.value(u"status"_s).toString() == u"ok"_s) {
            m_state = State::Joined;
            // The server assigns an id to each requested change binding; later changes name these
            // ids.
            for (const QJsonValue binding : payload.value(u"response"_s)[u"postgres_changes"_s].toArray())
                m_bindingIds.append(binding[u"id"_s].toInteger());
        } else {
            m_state = State::Errored;
            Q_EMIT errorOccurred(payload.value(u"response"_s)[u"reason"_s].toString());
            scheduleRejoin();
        }
    } else if (event == u"system"_s) {
        if (payload.value(u"status"_s).toString() == u"ok"_s) {
            if (payload.value(u"extension"_s).toString() == u"postgres_changes"_s) {
                // The delays start over only here, not at the join reply, so a channel that joins
                // but never gets its changes keeps backing off.
                m_rejoinAttempt = 0;
                Q_EMIT subscribed();
            }
        } else {
            Q_EMIT errorOccurred(payload.value(u"message"_s).toString());
        }
    } else if (event == u"postgres_changes"_s) {
        const QJsonArray ids = payload.value(u"ids"_s).toArray();
        // A change without ids is taken as ours. With bindings [7], ids [7, 9] pass and [9] is
        // dropped.
        bool ours = ids.isEmpty();
        for (const QJsonValue id : ids)
            ours = ours || m_bindingIds.contains(id.toInteger());
        if (ours)
            Q_EMIT postgresChange(payload.value(u"data"_s).toObject());
    } else if (event == u"phx_close"_s || event == u"phx_error"_s) {
        // The server ended the channel (an expired token, a crash on its side): join again,
        // with the newest token.
        m_joinTimeout.stop();
        m_state = State::Errored;
        scheduleRejoin();
    }
}

} // namespace Supabase
