#pragma once
// Sign-in, sign-up, sign-out, password changes and recovery, and the current session, kept fresh
// and persisted (GoTrue, /auth/v1).

#include "auth/session.h"
#include "http/http_request.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>
#include <exception>
#include <optional>

namespace Supabase {

class Client;

// What updateUser changes; an empty text is left out of the request.
struct UserAttributes {
    QString password;
    // The password being replaced, for a server that checks it (GoTrue's current_password): the
    // check happens in the same request, without a second sign-in.
    QString currentPassword;
};

class Auth : public QObject
{
    Q_OBJECT
public:
    enum class Event { InitialSession, SignedIn, TokenRefreshed, SignedOut };
    Q_ENUM(Event)

    explicit Auth(Client *client);

    // The new session becomes current and is stored. Throws AuthError with GoTrue's text.
    QCoro::Task<Session> signInWithPassword(const QString &email, const QString &password);
    // PKCE sign-up. Returns the new user; a session in the answer is neither made current nor
    // stored (the user signs in next). Throws AuthError.
    QCoro::Task<QJsonObject> signUp(QString email, QString password, QJsonObject data = {});
    // Changes the signed-in user's attributes (PUT /user) and returns the user as the server now
    // has it. The session stays current and stored as it was. Throws NotSignedIn, AuthError.
    QCoro::Task<QJsonObject> updateUser(UserAttributes attributes);
    // Asks the server to e-mail `email` a recovery code (POST /recover). The server answers the
    // same whether or not an account uses the address. Throws AuthError.
    QCoro::Task<> resetPasswordForEmail(QString email);
    // Checks the code e-mailed to `email` (POST /verify); `type` is GoTrue's name of what the code
    // was sent for ("recovery", "email", ...). The session it opens becomes current and is stored,
    // as a sign-in's. Throws AuthError (otp_expired for a wrong or spent code).
    QCoro::Task<Session> verifyOtp(QString email, QString token, QString type);
    // Ends the session on the server (errors there ignored, as auth-js does) and forgets it here.
    QCoro::Task<> signOut();
    // Forgets the session here and in the store without asking the server (signOut's fallback
    // when the server cannot be reached).
    QCoro::Task<> forgetSession() { return clearSession(); }
    // Ends on the server the session that `accessToken` belongs to, giving up after `timeout`
    // without an answer; one the server no longer knows counts as ended. Changes nothing here, so
    // a session already forgotten can still be ended.
    QCoro::Task<> endOnServer(QString accessToken, std::chrono::milliseconds timeout);

    QString currentUserId() const; // throws NotSignedIn
    std::optional<Session> currentSession() const { return m_session; }
    QString accessToken() const { return m_session ? m_session->accessToken : QString(); }

    // Refreshes now (one refresh at a time; concurrent callers share it). A refresh token the
    // server refuses ends the session and throws AuthError.
    QCoro::Task<> refreshSession();
    // Refreshes first when the access token has expired or is about to.
    QCoro::Task<> ensureFreshSession();

    static HttpResponse checked(const HttpResponse &response); // throws AuthError for a refusal

Q_SIGNALS:
    void sessionChanged(Supabase::Auth::Event event);
    void refreshEnded();

private:
    friend class Client;
    QCoro::Task<> loadStoredSession();
    QCoro::Task<> refreshInBackground();
    QCoro::Task<HttpResponse> post(const QString &path, const QJsonObject &body, const QString &bearer = {},
                                   std::optional<std::chrono::milliseconds> timeout = {});
    QCoro::Task<HttpResponse> send(QByteArray method, const QString &path, const QJsonObject &body,
                                   const QString &bearer = {},
                                   std::optional<std::chrono::milliseconds> timeout = {});
    // The session a sign-in's answer holds, made current and stored.
    QCoro::Task<Session> signedIn(const HttpResponse &response, QString what);
    QCoro::Task<> setSession(const Session &session, Event event);
    QCoro::Task<> clearSession();
    QString storageKey() const;
    void tick();

    Client *m_client;
    std::optional<Session> m_session;
    QTimer m_ticker;
    bool m_refreshing = false;
    std::exception_ptr m_refreshError;
};

} // namespace Supabase

Q_DECLARE_METATYPE(Supabase::Auth::Event)
