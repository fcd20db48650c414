// /auth/v1: sign-up, the password and refresh-token grants, logout and the current user,
// answered as the hosted auth service answers them.
#pragma once

#include "api/services.h"
#include "auth/rate_limit.h"
#include "auth/recovery.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace vb {

class AuthService
{
public:
    AuthService(Services services, auth::RateLimits limits)
        : m_services(services), m_limiter(limits), m_recovery(services)
    {
    }

    // The pool that hashes passwords, on connections of its own, so that a flood of
    // sign-ins waits there while every other request finds its connections free. Set before
    // the first request.
    void useHashLane(db::Pool &lane) { m_hashLane = &lane; }

    // Where password recovery codes are mailed, and how long an address waits between two.
    // Without it, recovery answers as a mail that could not be sent. Set before the first request.
    void useMailer(mail::Mailer &mailer, std::chrono::seconds interval)
    {
        m_recovery.useMailer(mailer, interval);
    }

    // `route` is the path after /auth/v1, e.g. "/signup".
    void handle(const http::ExchangePtr &exchange, std::string_view route);

private:
    void signUp(const http::ExchangePtr &exchange, const nlohmann::json &body);
    void passwordGrant(const http::ExchangePtr &exchange, const nlohmann::json &body);
    void refreshGrant(const http::ExchangePtr &exchange, const nlohmann::json &body);
    void user(const http::ExchangePtr &exchange);
    // PUT /user: the member's own password and metadata.
    void updateUser(const http::ExchangePtr &exchange);
    void logout(const http::ExchangePtr &exchange);

    // Takes the request from its client's bucket; answers 429 and returns false when it is empty.
    bool withinRateLimit(http::Exchange &exchange, std::string_view route);

    // Runs one `_backend` function and answers with a new session built from its result; one
    // that hashes a password runs on the hash lane. `signInMethod` is the token's amr method.
    void answerWithSession(const http::ExchangePtr &exchange, db::Statement call, bool hashesPassword = true,
                           std::string_view signInMethod = "password");
    // Runs `call` on the hash lane when it hashes a password, else on the request's pool.
    void runCall(const http::ExchangePtr &exchange, db::Statement call, db::Callback answer,
                 bool hashesPassword);
    std::string sessionJson(const nlohmann::json &user, const std::string &sessionId,
                            const std::string &refreshToken, std::string_view signInMethod) const;

    Services m_services;
    auth::RateLimiter m_limiter;
    db::Pool *m_hashLane = nullptr;
    auth::PasswordRecovery m_recovery;
};

} // namespace vb
