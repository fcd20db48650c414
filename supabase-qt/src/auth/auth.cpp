/*
 * Holds the signed-in session and keeps three things in step with it: the copy in memory, the
 * entry in the session store and whoever listens to sessionChanged. Requests are built by send,
 * mostly through post, and checked turns their HTTP errors into exceptions. Password sign-in and
 * code verification share signedIn, while a refresh reads its own answer; a new session from
 * either goes through setSession, and clearSession undoes it. The ticker runs while there is a
 * session and renews it in the background. Refreshes are single: a second caller waits for the
 * running one and shares its result.
 */
#include "auth/auth.h"

#include "auth/pkce.h"
#include "auth/session_store.h"
#include "client.h"
#include "errors.h"
#include "http/http_client.h"

#include "json/json.h"
#include <QCoroSignal>
#include <QDateTime>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace Supabase {
namespace {

// GoTrue's error body depends on this header; with it, errors are {"code","message"}.
constexpr QByteArrayView kApiVersion{"2024-01-01"};
// Separate from storageKey(), so clearing a session leaves a pending sign-up's verifier in the
// store.
const QString kVerifierKey = u"supabase.auth.token-code-verifier"_s;
// Before a request, an access token with less than this left is refreshed first.
constexpr qint64 kRequestMarginSeconds = 10;

// Whole seconds since the epoch, the unit the refresh margins are counted in.
qint64 now()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

// The ticker is only set up here; it starts once a session is set or loaded.
Auth::Auth(Client *client) : QObject(client), m_client(client)
{
    m_ticker.setInterval(client->options().refreshTick);
    connect(&m_ticker, &QTimer::timeout, this, &Auth::tick);
}

// The project reference keeps sessions of different projects apart in one store: "abc" gives
// "sb-abc-auth-token".
QString Auth::storageKey() const
{
    return u"sb-"_s + m_client->projectRef() + u"-auth-token"_s;
}

// Passes anything below 400 through and throws for the rest. The exception's type matters to
// refreshSession: AuthError ends the session, while other errors keep it for a later try.
HttpResponse Auth::checked(const HttpResponse &response)
{
    if (response.status < 400)
        return response;
    const QJsonObject body = Json::parseErrorBody(response.body);
    // GoTrue has answered in three shapes over time; take the code and text from whichever it is.
    QString code = body.value(u"code"_s).isString() ? body.value(u"code"_s).toString()
                                                    : body.value(u"error_code"_s).toString();
    // "code" counts only when it is a string. For {"code":400,"error_code":"x","msg":"m"} the code
    // is therefore "x" and the message "m".
    if (code.isEmpty())
        code = body.value(u"error"_s).toString();
    QString message;
    // "error" comes last because it may be just a code: with an "error_description" beside it, the
    // description becomes the message. When it stands alone, it serves as both code and message.
    for (const QString &key : {u"msg"_s, u"message"_s, u"error_description"_s, u"error"_s})
        if (message.isEmpty())
            message = body.value(key).toString();
    // Without any text the answer is treated as a transport failure, not as a refusal by the
    // service.
    if (message.isEmpty())
        throw NetworkError(u"The authentication service answered HTTP %1."_s.arg(response.status));
    throw AuthError(message, response.status, code);
}

QCoro::Task<HttpResponse> Auth::post(const QString &path, const QJsonObject &body, const QString &bearer,
                                     std::optional<std::chrono::milliseconds> timeout)
{
    return send("POST", path, body, bearer, timeout);
}

// The arguments taken by reference are all read into the request before the only suspension.
QCoro::Task<HttpResponse> Auth::send(QByteArray method, const QString &path, const QJsonObject &body,
                                     const QString &bearer, std::optional<std::chrono::milliseconds> timeout)
{
    HttpRequest request;
    request.method = method;
    request.timeout = timeout;
    request.url = m_client->serviceUrl(u"/auth/v1"_s + path);
    request.isWrite = true;
    request.setHeader("apikey", m_client->anonKey().toUtf8());
    // An empty bearer means the anonymous caller, so the project's own key stands in for a user's
    // token.
    request.setHeader("Authorization",
                      "Bearer " + (bearer.isEmpty() ? m_client->anonKey() : bearer).toUtf8());
    request.setHeader("X-Supabase-Api-Version", kApiVersion.toByteArray());
    // A logout without fields goes out with neither body nor content type; any other empty body is
    // sent as {}. The test is on the prefix because the path carries a query.
    if (!body.isEmpty() || !path.startsWith(u"/logout"_s)) {
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
        request.body = Json::serialize(body);
    }
    co_return co_await m_client->http().send(request);
}

QCoro::Task<Session> Auth::signInWithPassword(const QString &email, const QString &password)
{
    // Bodies and paths are named locals: GCC 12 mishandles temporaries inside a co_await.
    QJsonObject body;
    body.insert(u"email"_s, email);
    body.insert(u"password"_s, password);
    body.insert(u"gotrue_meta_security"_s, QJsonObject());
    const QString path = u"/token?grant_type=password"_s;
    const HttpResponse response = co_await post(path, body);
    co_return co_await signedIn(response, u"sign-in"_s);
}

// Both failures throw before setSession, so a failed attempt leaves an earlier session as it was.
// The response is a reference and must stay alive in the awaiting caller. `what` only words the
// error.
QCoro::Task<Session> Auth::signedIn(const HttpResponse &response, QString what)
{
    checked(response);
    const auto session = Session::fromJson(Json::parse(response.body).toObject(), now());
    if (!session)
        throw BadResponse(u"The %1 answer holds no session."_s.arg(what));
    co_await setSession(*session, Event::SignedIn);
    co_return *session;
}

// By value: the arguments are used after the first suspension, when a caller's temporaries may be gone.
QCoro::Task<QJsonObject> Auth::signUp(QString email, QString password, QJsonObject data)
{
    SessionStore *store = co_await m_client->openSessionStore();
    const QString verifier = Pkce::makeVerifier();
    // Stored before the request, so that the verifier is already in place if the service sends a
    // confirmation e-mail.
    co_await store->write(kVerifierKey, verifier);

    // The exception is carried out of the handler because C++ forbids co_await inside a catch
    // block, and removing the verifier has to be awaited.
    std::exception_ptr failure;
    QJsonObject answer;
    try {
        QJsonObject body;
        body.insert(u"email"_s, email);
        body.insert(u"password"_s, password);
        body.insert(u"data"_s, data);
        body.insert(u"gotrue_meta_security"_s, QJsonObject());
        body.insert(u"code_challenge"_s, Pkce::challenge(verifier));
        body.insert(u"code_challenge_method"_s, u"s256"_s);
        const QString path = u"/signup"_s;
        const HttpResponse response = co_await post(path, body);
        checked(response);
        answer = Json::parse(response.body).toObject();
    } catch (...) {
        failure = std::current_exception();
    }
    // A sign-up that failed, or that ended with a session, is over: its verifier goes. A bare
    // user means a confirmation e-mail is on its way, which the verifier will be needed for.
    const bool finished = failure || Session::fromJson(answer, now()).has_value();
    if (finished)
        co_await store->remove(kVerifierKey);
    if (failure)
        std::rethrow_exception(failure);
    // The service answers with a session that has the user inside it, or with the bare user; the
    // caller gets the user object in both cases. A session in the answer is not adopted here, so
    // m_session stays unchanged.
    co_return answer.contains(u"user"_s) ? answer.value(u"user"_s).toObject() : answer;
}

QCoro::Task<QJsonObject> Auth::updateUser(UserAttributes attributes)
{
    // This may drop a session whose refresh was refused, so the check for one has to come after
    // it.
    co_await ensureFreshSession();
    if (!m_session)
        throw NotSignedIn();
    // As auth-js sends it: the PKCE fields matter only for an e-mail change, and go as nulls.
    QJsonObject body;
    // An empty password means "not given" and is left out instead of being sent as an empty
    // string.
    if (!attributes.password.isEmpty())
        body.insert(u"password"_s, attributes.password);
    if (!attributes.currentPassword.isEmpty())
        body.insert(u"current_password"_s, attributes.currentPassword);
    body.insert(u"code_challenge"_s, QJsonValue::Null);
    body.insert(u"code_challenge_method"_s, QJsonValue::Null);
    const QString path = u"/user"_s;
    const QString bearer = m_session->accessToken;
    const HttpResponse response = co_await send("PUT", path, body, bearer);
    checked(response);
    const QJsonObject answer = Json::parse(response.body).toObject();
    co_return answer.contains(u"user"_s) ? answer.value(u"user"_s).toObject() : answer;
}

QCoro::Task<> Auth::resetPasswordForEmail(QString email)
{
    // As auth-js sends it without PKCE: the code is typed in here, never followed as a link.
    const QJsonObject body{{u"email"_s, email},
                           {u"code_challenge"_s, QJsonValue::Null},
                           {u"code_challenge_method"_s, QJsonValue::Null},
                           {u"gotrue_meta_security"_s, QJsonObject()}};
    const QString path = u"/recover"_s;
    const HttpResponse response = co_await post(path, body);
    checked(response);
}

QCoro::Task<Session> Auth::verifyOtp(QString email, QString token, QString type)
{
    const QJsonObject body{{u"email"_s, email},
                           {u"token"_s, token},
                           {u"type"_s, type},
                           {u"gotrue_meta_security"_s, QJsonObject()}};
    const QString path = u"/verify"_s;
    const HttpResponse response = co_await post(path, body);
    co_return co_await signedIn(response, u"verification"_s);
}

// The server is told first, while the access token is still at hand. If that throws, clearSession
// is not reached and the user stays signed in here. With no session, only the local clean-up runs.
QCoro::Task<> Auth::signOut()
{
    if (m_session) {
        QCoro::Task<> ended = endOnServer(m_session->accessToken, m_client->http().timeout());
        co_await std::move(ended);
    }
    co_await clearSession();
}

QCoro::Task<> Auth::endOnServer(QString accessToken, std::chrono::milliseconds timeout)
{
    std::exception_ptr failure;
    try {
        const QString path = u"/logout?scope=global"_s;
        const QJsonObject none;
        const HttpResponse response = co_await post(path, none, accessToken, timeout);
        checked(response);
    } catch (const AuthError &e) {
        // The session is gone on the server already.
        if (e.status() != 401 && e.status() != 403 && e.status() != 404)
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QString Auth::currentUserId() const
{
    if (!m_session)
        throw NotSignedIn();
    return m_session->userId();
}

// The flag is tested and set with no suspension between, so two callers on this thread cannot both
// send the same refresh token.
QCoro::Task<> Auth::refreshSession()
{
    if (m_refreshing) {
        co_await qCoro(this, &Auth::refreshEnded);
        // The outcome stays in m_refreshError until the next refresh begins, which lets waiters
        // throw the same error as the caller that did the work.
        if (m_refreshError)
            std::rethrow_exception(m_refreshError);
        co_return;
    }
    if (!m_session)
        throw NotSignedIn();

    m_refreshing = true;
    m_refreshError = nullptr;
    // Clearing the session must be awaited, which a handler cannot do, so the refusal is only
    // noted there.
    bool refused = false;
    std::optional<Session> fresh;
    try {
        QJsonObject body;
        body.insert(u"refresh_token"_s, m_session->refreshToken);
        const QString path = u"/token?grant_type=refresh_token"_s;
        const HttpResponse response = co_await post(path, body);
        checked(response);
        fresh = Session::fromJson(Json::parse(response.body).toObject(), now());
        if (!fresh)
            throw BadResponse(u"The refresh answer holds no session."_s);
    } catch (const AuthError &) {
        refused = true;
        m_refreshError = std::current_exception();
    } catch (...) {
        m_refreshError = std::current_exception();
    }
    // A refused refresh token will never work again (rotation): the session is over.
    if (refused)
        co_await clearSession();
    else if (fresh)
        co_await setSession(*fresh, Event::TokenRefreshed);
    // Reset after the session has been replaced or dropped and before the signal, so a woken
    // waiter sees the final state and may start a refresh of its own.
    m_refreshing = false;
    Q_EMIT refreshEnded();
    if (m_refreshError)
        std::rethrow_exception(m_refreshError);
}

QCoro::Task<> Auth::ensureFreshSession()
{
    // With 8 seconds left the token is refreshed first; with 30 it is used as it is.
    if (!m_session || !m_session->expiresWithin(kRequestMarginSeconds, now()))
        co_return;
    try {
        co_await refreshSession();
    } catch (const AuthError &) {
        // The session is gone; the request goes out as the anonymous caller.
    } catch (const NetworkError &) {
        // The request will meet the same network and report it.
    }
}

// tick does not await this task, so nobody would receive an exception from it; hence the handler
// for everything.
QCoro::Task<> Auth::refreshInBackground()
{
    try {
        co_await refreshSession();
    } catch (...) {
        // Refused: the session was dropped. Unreachable: the next tick tries again.
    }
}

// Skipping a tick during a refresh keeps waiting tasks from piling up. The margin here comes from
// the client's options, not from kRequestMarginSeconds.
void Auth::tick()
{
    if (m_session && !m_refreshing &&
        m_session->expiresWithin(m_client->options().refreshMarginSeconds, now()))
        refreshInBackground();
}

QCoro::Task<> Auth::loadStoredSession()
{
    SessionStore *store = co_await m_client->openSessionStore();
    const std::optional<QString> stored = co_await store->read(storageKey());
    if (!stored)
        co_return;
    std::optional<Session> session;
    try {
        session = Session::fromJson(Json::parse(stored->toUtf8()).toObject(), now());
    } catch (const BadResponse &) {
    }
    // An entry that is not JSON and one that holds no session both end here, and removing it
    // spares the next start from reading it again.
    if (!session) {
        co_await store->remove(storageKey());
        co_return;
    }
    // Adopted without a request even if it has expired; the next tick or ensureFreshSession renews
    // it. Nothing is written back, as the store already holds it.
    m_session = session;
    m_ticker.start();
    Q_EMIT sessionChanged(Event::InitialSession);
}

// Memory and listeners are updated before the first suspension, the store afterwards. The caller
// must keep `session` alive until the write, which takes the raw JSON that loadStoredSession
// parses again.
QCoro::Task<> Auth::setSession(const Session &session, Event event)
{
    m_session = session;
    m_ticker.start();
    Q_EMIT sessionChanged(event);
    SessionStore *store = co_await m_client->openSessionStore();
    co_await store->write(storageKey(), QString::fromUtf8(Json::serialize(session.raw)));
}

QCoro::Task<> Auth::clearSession()
{
    const bool had = m_session.has_value();
    m_session.reset();
    m_ticker.stop();
    // The session is already gone when listeners hear of it, so currentUserId() throws for them.
    // Without a previous session there is no signal, but the stored entry is still removed.
    if (had)
        Q_EMIT sessionChanged(Event::SignedOut);
    SessionStore *store = co_await m_client->openSessionStore();
    co_await store->remove(storageKey());
}

} // namespace Supabase
