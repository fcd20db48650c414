#include "auth/auth_service.h"

#include "auth/auth_errors.h"
#include "auth/caller.h"
#include "common/json_input.h"
#include "common/jwt.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

namespace vb {

using auth::CallerStatus;
using auth::checkCaller;
using auth::replyError;
using nlohmann::json;

namespace {

constexpr std::size_t kMinPasswordLength = 6;
constexpr std::size_t kMaxPasswordLength = 72; // bcrypt reads no further

std::string normalisedEmail(std::string email)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    email.erase(email.begin(), std::find_if(email.begin(), email.end(), notSpace));
    email.erase(std::find_if(email.rbegin(), email.rend(), notSpace).base(), email.end());
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return email;
}

bool plausibleEmail(const std::string &email)
{
    static const std::regex shape(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)");
    return email.size() <= 255 && std::regex_match(email, shape);
}

std::string textField(const json &body, const char *name)
{
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

// The `{"error": code}` or the result object a `_backend` function returned.
std::optional<json> functionResult(http::Exchange &exchange, const db::Outcome &outcome)
{
    if (outcome.failed) {
        auth::replyUnexpected(exchange, *outcome.failed);
        return std::nullopt;
    }
    if (const auto *error = outcome.firstError()) {
        auth::replyUnexpected(exchange, error->sqlstate + " " + error->message);
        return std::nullopt;
    }
    const auto &value = outcome.results.back().scalar();
    auto result = value ? json::parse(*value, nullptr, false) : json();
    if (!result.is_object()) {
        auth::replyUnexpected(exchange, "unreadable function result");
        return std::nullopt;
    }
    return result;
}

struct BearerClaims {
    std::string userId;
    std::string sessionId;
};

// The signed-in user of a request, or nullopt after answering as the hosted service does.
std::optional<BearerClaims> requireUser(http::Exchange &exchange, const Project &project)
{
    const auto checked = checkCaller(exchange.request(), project.jwtSecret, jwt::nowSeconds());
    switch (checked.status) {
    case CallerStatus::NoHeader:
    case CallerStatus::NotBearer:
        replyError(exchange, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return std::nullopt;
    case CallerStatus::BadToken:
        replyError(exchange, 403, "bad_jwt",
                   "invalid JWT: unable to parse or verify signature, " +
                       std::string(jwt::describe(checked.tokenFailure)));
        return std::nullopt;
    case CallerStatus::RoleNotAllowed:
        replyError(exchange, 403, "bad_jwt", "invalid claim: role is not allowed");
        return std::nullopt;
    case CallerStatus::Verified:
        break;
    }
    const auto claims = json::parse(checked.caller.claimsJson);
    static const std::regex uuid(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    const std::string sub = claims.value("sub", json()).is_string() ? claims["sub"].get<std::string>() : "";
    const std::string session =
        claims.value("session_id", json()).is_string() ? claims["session_id"].get<std::string>() : "";
    if (!std::regex_match(sub, uuid)) {
        replyError(exchange, 403, "bad_jwt", "invalid claim: missing sub claim");
        return std::nullopt;
    }
    if (!std::regex_match(session, uuid)) {
        replyError(exchange, 403, "bad_jwt", "invalid claim: session_id claim must be a UUID");
        return std::nullopt;
    }
    return BearerClaims{sub, session};
}

} // namespace

bool AuthService::withinRateLimit(http::Exchange &exchange, std::string_view route)
{
    using Bucket = auth::RateLimiter::Bucket;
    struct Limited {
        std::string_view method;
        std::string_view route;
        Bucket bucket;
    };
    static constexpr Limited limited[] = {
        {"POST", "/token", Bucket::Token},
        {"POST", "/signup", Bucket::SignUp},
        {"POST", "/recover", Bucket::Recover},
        {"PUT", "/user", Bucket::UserUpdate},
    };
    const auto &request = exchange.request();
    for (const auto &entry : limited) {
        // The connection's own address: a forwarding header is the client's word, and a client
        // that wrote a new one on every request would never run out.
        if (entry.method == request.method && entry.route == route &&
            !m_limiter.allow(entry.bucket, request.clientAddress)) {
            replyError(exchange, 429, "over_request_rate_limit", "Request rate limit reached");
            return false;
        }
    }
    return true;
}

void AuthService::handle(const http::ExchangePtr &exchange, std::string_view route)
{
    if (!withinRateLimit(*exchange, route))
        return;
    const auto &request = exchange->request();
    if (route == "/user" && request.method == "GET")
        return user(exchange);
    if (route == "/logout" && request.method == "POST")
        return logout(exchange);
    if (route == "/health" && request.method == "GET")
        return exchange->reply(http::Response::json(
            200,
            R"({"version":"vellmoor","name":"GoTrue","description":"GoTrue is a user registration and authentication API"})"));
    if (route == "/settings" && request.method == "GET")
        return exchange->reply(http::Response::json(
            200,
            R"({"external":{"email":true,"phone":false},"disable_signup":false,"mailer_autoconfirm":true,"phone_autoconfirm":false,"sms_provider":"","saml_enabled":false})"));

    const bool isSignUp = route == "/signup", isToken = route == "/token";
    if (!isSignUp && !isToken)
        return replyError(*exchange, 404, "not_found", "Not Found");
    if (request.method != "POST")
        return replyError(*exchange, 405, "method_not_allowed", "Method Not Allowed");

    // Nested deeper than parseUntrusted allows is refused too, where GoTrue reads on.
    const auto body = parseUntrusted(request.body);
    if (!body || !body->is_object())
        return replyError(*exchange, 400, "bad_json",
                          "Could not parse request body as JSON: expected a JSON object nested at most " +
                              std::to_string(kMaxJsonDepth) + " levels deep");
    if (isSignUp)
        return signUp(exchange, *body);

    const auto grant = request.queryParam("grant_type").value_or("");
    if (grant == "password")
        return passwordGrant(exchange, *body);
    if (grant == "refresh_token")
        return refreshGrant(exchange, *body);
    replyError(*exchange, 400, "validation_failed", "unsupported_grant_type");
}

void AuthService::signUp(const http::ExchangePtr &exchange, const json &body)
{
    // PKCE fields are accepted and have nothing to do: sign-ups are confirmed at once,
    // so the answer is a session, as a hosted project without e-mail confirmation gives.
    const std::string email = normalisedEmail(textField(body, "email"));
    const std::string password = textField(body, "password");
    if (email.empty())
        return replyError(*exchange, 400, "validation_failed", "To signup, please provide your email");
    if (!plausibleEmail(email))
        return replyError(*exchange, 400, "validation_failed",
                          "Unable to validate email address: invalid format");
    if (password.empty())
        return replyError(*exchange, 422, "validation_failed", "Signup requires a valid password");
    if (password.size() < kMinPasswordLength)
        return replyError(*exchange, 422, "weak_password", "Password should be at least 6 characters.",
                          {{"weak_password", {{"reasons", {"length"}}}}});
    if (password.size() > kMaxPasswordLength)
        return replyError(*exchange, 422, "validation_failed",
                          "Password cannot be longer than 72 characters");
    // Written out from the body itself: a copy of `data` would recurse once per level.
    const auto data = body.find("data");
    const std::string metadata = data != body.end() && data->is_object() ? data->dump() : "{}";
    answerWithSession(exchange,
                      {"select _backend.sign_up($1, $2, $3::jsonb, true)", {email, password, metadata}});
}

void AuthService::passwordGrant(const http::ExchangePtr &exchange, const json &body)
{
    const std::string email = normalisedEmail(textField(body, "email"));
    const std::string password = textField(body, "password");
    if (email.empty() || password.empty())
        return replyError(*exchange, 400, "validation_failed", "missing email or phone");
    answerWithSession(exchange, {"select _backend.sign_in($1, $2)", {email, password}});
}

void AuthService::refreshGrant(const http::ExchangePtr &exchange, const json &body)
{
    const std::string token = textField(body, "refresh_token");
    if (token.empty())
        return replyError(*exchange, 400, "validation_failed", "refresh_token required");
    answerWithSession(exchange,
                      {"select _backend.refresh($1, $2::integer)",
                       {token, std::to_string(m_services.project.refreshReuseIntervalSeconds)}},
                      /*hashesPassword=*/false);
}

void AuthService::answerWithSession(const http::ExchangePtr &exchange, db::Statement call,
                                    bool hashesPassword)
{
    db::Callback answer = [this, exchange](db::Outcome outcome) {
        const auto result = functionResult(*exchange, outcome);
        if (!result)
            return;
        if (result->contains("error"))
            return auth::replyFunctionError(*exchange, (*result)["error"].get<std::string>(), 400);
        exchange->reply(auth::withVersion(
            *exchange, http::Response::json(200, sessionJson((*result)["user"], (*result)["session_id"],
                                                             (*result)["refresh_token"]))));
    };
    if (!hashesPassword || !m_hashLane)
        return runFor(m_services, exchange, {std::move(call)}, std::move(answer));
    // The lane serves every loop from its own; replies may be sent from any thread.
    m_hashLane->post(
        [lane = m_hashLane, exchange, call = std::move(call), answer = std::move(answer)]() mutable {
            runOn(*lane, exchange, {std::move(call)}, std::move(answer));
        });
}

std::string AuthService::sessionJson(const json &user, const std::string &sessionId,
                                     const std::string &refreshToken) const
{
    const auto &project = m_services.project;
    const auto now = jwt::nowSeconds();
    const auto expiresAt = now + project.accessTokenSeconds;
    const json claims = {{"aud", "authenticated"},
                         {"exp", expiresAt},
                         {"iat", now},
                         {"iss", project.apiUrl + "/auth/v1"},
                         {"sub", user["id"]},
                         {"email", user["email"]},
                         {"phone", user["phone"]},
                         {"app_metadata", user["app_metadata"]},
                         {"user_metadata", user["user_metadata"]},
                         {"role", "authenticated"},
                         {"aal", "aal1"},
                         {"amr", json::array({{{"method", "password"}, {"timestamp", now}}})},
                         {"session_id", sessionId},
                         {"is_anonymous", user.value("is_anonymous", false)}};
    return json{{"access_token", jwt::sign(claims, project.jwtSecret)},
                {"token_type", "bearer"},
                {"expires_in", project.accessTokenSeconds},
                {"expires_at", expiresAt},
                {"refresh_token", refreshToken},
                {"user", user}}
        .dump();
}

void AuthService::user(const http::ExchangePtr &exchange)
{
    const auto claims = requireUser(*exchange, m_services.project);
    if (!claims)
        return;
    runFor(m_services, exchange,
           {{"select _backend.get_user($1::uuid, $2::uuid)", {claims->userId, claims->sessionId}}},
           [exchange](db::Outcome outcome) {
               const auto result = functionResult(*exchange, outcome);
               if (!result)
                   return;
               if (result->contains("error"))
                   return auth::replyFunctionError(*exchange, (*result)["error"].get<std::string>(), 403);
               exchange->reply(
                   auth::withVersion(*exchange, http::Response::json(200, (*result)["user"].dump())));
           });
}

void AuthService::logout(const http::ExchangePtr &exchange)
{
    const std::string scope = exchange->request().queryParam("scope").value_or("global");
    if (scope != "global" && scope != "local" && scope != "others")
        return replyError(*exchange, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    const auto claims = requireUser(*exchange, m_services.project);
    if (!claims)
        return;
    runFor(m_services, exchange,
           {{"select _backend.sign_out($1::uuid, $2::uuid, $3)", {claims->userId, claims->sessionId, scope}}},
           [exchange](db::Outcome outcome) {
               const auto result = functionResult(*exchange, outcome);
               if (!result)
                   return;
               if (result->contains("error"))
                   return auth::replyFunctionError(*exchange, (*result)["error"].get<std::string>(), 403);
               exchange->reply(auth::withVersion(*exchange, http::Response::empty(204)));
           });
}

} // namespace vb
