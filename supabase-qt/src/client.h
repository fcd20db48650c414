#pragma once
// The one client of a Supabase project: auth, database, realtime and storage behind one object.

#include "client_options.h"
#include "http/http_request.h"
#include "postgrest/postgrest_query.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;

namespace Supabase {

class Auth;
class HttpClient;
class RealtimeSocket;
class SessionStore;
class Storage;

// `path` (starting with '/', already encoded) under the project address `base`.
QUrl serviceUrl(const QUrl &base, const QString &path);

class Client : public QObject
{
    Q_OBJECT
public:
    Client(const QUrl &url, const QString &anonKey, const ClientOptions &options = {},
           QObject *parent = nullptr);
    ~Client() override;

    // Opens the session store and makes a stored session current; then starts refreshing it in
    // the background without waiting (a session that cannot be refreshed is dropped silently).
    QCoro::Task<> initialize();

    Auth &auth() { return *m_auth; }
    Storage &storage() { return *m_storage; }
    RealtimeSocket &realtime() { return *m_realtime; }

    PostgrestQuery from(const QString &table) { return PostgrestQuery(this, table); }
    // POST /rest/v1/rpc/<function>; a void function gives a null value. Never aborted once sent.
    QCoro::Task<QJsonValue> rpc(const QString &function, const QJsonObject &args = {});

    QUrl url() const { return m_url; }
    QString anonKey() const { return m_anonKey; }
    // The first label of the host, which names the stored session "sb-<ref>-auth-token".
    QString projectRef() const;
    const ClientOptions &options() const { return m_options; }
    QUrl serviceUrl(const QString &path) const; // m_url + path (path starts with '/', already encoded)

    // Sends a request of a signed-in-or-anonymous caller: adds apikey and the bearer token,
    // refreshes an expired session first, and on the database's "JWT expired" refreshes and
    // retries once.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    HttpClient &http() { return *m_http; }
    SessionStore *sessionStore() const { return m_store.get(); }
    QCoro::Task<SessionStore *> openSessionStore();

private:
    QUrl m_url;
    QString m_anonKey;
    ClientOptions m_options;
    QNetworkAccessManager *m_network;
    std::unique_ptr<HttpClient> m_http;
    std::unique_ptr<SessionStore> m_store;
    Auth *m_auth;
    Storage *m_storage;
    RealtimeSocket *m_realtime;
};

} // namespace Supabase
