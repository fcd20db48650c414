// /auth/v1: sign-up, the password and refresh-token grants, logout and the current user,
// answered as the hosted auth service answers them.
#pragma once

#include "api/services.h"

#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace vb {

class AuthService
{
public:
    explicit AuthService(Services services) : m_services(services) {}

    // `route` is the path after /auth/v1, e.g. "/signup".
    void handle(const http::ExchangePtr &exchange, std::string_view route);

private:
    void signUp(const http::ExchangePtr &exchange, const nlohmann::json &body);
    void passwordGrant(const http::ExchangePtr &exchange, const nlohmann::json &body);
    void refreshGrant(const http::ExchangePtr &exchange, const nlohmann::json &body);
    void user(const http::ExchangePtr &exchange);
    void logout(const http::ExchangePtr &exchange);

    // Runs one `_backend` function and answers with a new session built from its result.
    void answerWithSession(const http::ExchangePtr &exchange, db::Statement call);
    std::string sessionJson(const nlohmann::json &user, const std::string &sessionId,
                            const std::string &refreshToken) const;

    Services m_services;
};

} // namespace vb
