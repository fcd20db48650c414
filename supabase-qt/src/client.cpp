/*
 * Joins the parts of the client and sends its authenticated requests. initialize makes a stored
 * session current; after that, send refreshes the session when needed, adds the key and token and
 * passes the request to HttpClient, and rpc builds on send. When Auth reports a changed session,
 * the realtime socket receives the current token.
 */
#include "client.h"

#include "auth/auth.h"
#include "auth/session_store.h"
#include "errors.h"
#include "http/http_client.h"
#include "http/tls_pin.h"
#include "postgrest/query_encoding.h"
#include "realtime/realtime_socket.h"
#include "storage/storage.h"

#include "json/json.h"

using namespace Qt::StringLiterals;

namespace Supabase {

// Members are initialised in the order the header declares them: m_http takes m_network and is
// given the timeout, so m_network must stay declared before it.
Client::Client(const QUrl &url, const QString &anonKey, const ClientOptions &options, QObject *parent)
    : QObject(parent), m_url(url), m_anonKey(anonKey), m_options(options),
      m_network(new PinnedNetworkAccessManager([pin = TlsPin::forServer(url, options.tlsPin)] { return pin; },
                                               this)),
      m_http(std::make_unique<HttpClient>(m_network, options.timeout)), m_auth(new Auth(this)),
      m_storage(new Storage(this)), m_realtime(new RealtimeSocket(this))
{
    // Realtime acts as the signed-in user while there is one, as the anonymous key otherwise.
    connect(m_auth, &Auth::sessionChanged, this,
            [this] { m_realtime->setAccessToken(m_auth->accessToken()); });
}

// Defined here because the unique_ptr members need the complete HttpClient and SessionStore types
// to delete them.
Client::~Client() = default;

QCoro::Task<> Client::initialize()
{
    co_await m_auth->loadStoredSession();
    if (m_auth->currentSession())
        m_auth->refreshInBackground();
}

QCoro::Task<SessionStore *> Client::openSessionStore()
{
    if (!m_store) {
        // Arguments of a co_await are named locals throughout: GCC 12 mishandles temporaries
        // there (a braced Options here freed its strings twice).
        const SessionStore::Options storeOptions{m_options.keychainService, m_options.sessionStoreDirectory};
        auto opened = co_await SessionStore::open(storeOptions);
        // Another caller may have opened a store while this one was suspended. The first is kept,
        // so pointers already handed out stay valid, and the later one is discarded.
        if (!m_store)
            m_store = std::move(opened);
    }
    co_return m_store.get();
}

QString Client::projectRef() const
{
    // The host abc.supabase.co gives "abc"; a host without dots is returned whole.
    return m_url.host().split(u'.').constFirst();
}

QUrl serviceUrl(const QUrl &base, const QString &path)
{
    QString root = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // A base path of "/x/" with the path "/rest" gives "/x/rest", without a double slash.
    while (root.endsWith(u'/'))
        root.chop(1);
    return QUrl::fromEncoded((root + path).toUtf8(), QUrl::StrictMode);
}

QUrl Client::serviceUrl(const QString &path) const
{
    return Supabase::serviceUrl(m_url, path);
}

QCoro::Task<HttpResponse> Client::send(HttpRequest request)
{
    co_await m_auth->ensureFreshSession();
    for (int attempt = 0;; ++attempt) {
        // Read again on each attempt, because a refresh in between replaces the token.
        const QString token = m_auth->accessToken();
        request.setHeader("apikey", m_anonKey.toUtf8());
        request.setHeader("Authorization", "Bearer " + (token.isEmpty() ? m_anonKey : token).toUtf8());
        HttpResponse response = co_await m_http->send(request);
        // The database refused the token itself (expired early, or signed with an old secret):
        // a fresh one is worth one more try. The request did not run, so a write may repeat.
        if (attempt == 0 && response.status == 401 && !token.isEmpty()) {
            QString code;
            try {
                // A body that is not JSON leaves the code empty, and the 401 then goes back to the
                // caller as it came.
                code = Json::parse(response.body).toObject().value(u"code"_s).toString();
            } catch (const BadResponse &) {
            }
            if (code == u"PGRST301"_s || code == u"PGRST303"_s) {
                bool refreshed = false;
                try {
                    co_await m_auth->refreshSession();
                    refreshed = true;
                } catch (const AuthError &) {
                }
                // If the refresh is refused with AuthError, the caller gets the original 401;
                // other exceptions pass through. The second attempt cannot come here again, so
                // there are at most two.
                if (refreshed)
                    continue;
            }
        }
        co_return response;
    }
}

QCoro::Task<QJsonValue> Client::rpc(const QString &function, const QJsonObject &args)
{
    HttpRequest request;
    request.method = "POST";
    request.url = serviceUrl(u"/rest/v1/rpc/"_s + QueryEncoding::pathSegment(function));
    request.isWrite = true;
    request.setHeader("Content-Profile", "public");
    request.setHeader("Content-Type", "application/json");
    request.body = Json::serialize(args);
    const HttpResponse response = co_await send(request);
    PostgrestQuery::checked(response);
    if (response.body.trimmed().isEmpty())
        co_return QJsonValue(QJsonValue::Null);
    co_return Json::parse(response.body);
}

} // namespace Supabase
