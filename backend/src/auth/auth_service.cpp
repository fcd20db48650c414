#include "auth/auth_service.h"

#include "auth/auth_errors.h"
#include "auth/caller.h"
#include "auth/request_fields.h"
#include "common/json_input.h"
#include "common/jwt.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>

namespace vb {

using auth::CallerStatus;
using auth::checkCaller;
using auth::normalisedEmail;
using auth::plausibleEmail;
using auth::replyError;
using auth::textField;
using nlohmann::json;

namespace {

constexpr std::size_t kMinPasswordLength = 6;
constexpr std::size_t kMaxPasswordLength = 72; // bcrypt reads no further

// A text field that was sent and is not empty; the hosted service treats "" as not sent.
std::optional<std::string> givenText(const json &body, const char *name)
{
    auto text = textField(body, name);
    return text.empty() ? std::nullopt : std::optional(std::move(text));
}

// The request body as a JSON object, or nullopt after answering as the hosted service does.
std::optional<json> objectBody(http::Exchange &exchange)
{
    // Nested deeper than parseUntrusted allows is refused too, where GoTrue reads on.
    auto body = parseUntrusted(exchange.request().body);
    if (body && body->is_object())
        return body;
    replyError(exchange, 400, "bad_json",
               "Could not parse request body as JSON: expected a JSON object nested at most " +
                   std::to_string(kMaxJsonDepth) + " levels deep");
    return std::nullopt;
}

// Answers a password the hosted service's strength rules refuse, and says whether it did.
bool refusedPassword(http::Exchange &exchange, const std::string &password)
{
    if (password.size() < kMinPasswordLength) {
        replyError(exchange, 422, "weak_password", "Password should be at least 6 characters.",
                   {{"weak_password", {{"reasons", {"length"}}}}});
        return true;
    }
    if (password.size() > kMaxPasswordLength) {
        replyError(exchange, 422, "validation_failed", "Password cannot be longer than 72 characters");
        return true;
    }
    return false;
}

// A field of the wrong JSON type fails the hosted service's decoding of the body, which names
// it in Go's words; true after answering so.
bool refusedFieldType(http::Exchange &exchange, const json &body)
{
    struct Field {
        const char *name;
        bool isObject; // else text
    };
    static constexpr Field fields[] = {
        {"email", false}, {"password", false}, {"current_password", false}, {"phone", false},
        {"nonce", false}, {"data", true},      {"app_metadata", true}};
    for (const auto &field : fields) {
        const auto it = body.find(field.name);
        if (it == body.end() || it->is_null() || (field.isObject ? it->is_object() : it->is_string()))
            continue;
        const std::string sent = it->is_boolean() ? "bool" : it->type_name();
        replyError(exchange, 400, "bad_json",
                   "Could not parse request body as JSON: json: cannot unmarshal " + sent +
                       " into Go struct field UserUpdateParams." + field.name + " of type " +
                       (field.isObject ? "map[string]interface {}" : "string"));
        return true;
    }
    return false;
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

// The refusals a user update adds to those of every signed-in request, as the hosted service
// words them.
void replyUserError(http::Exchange &exchange, const std::string &code)
{
    struct Refusal {
        std::string_view code;
        int status;
        std::string_view errorCode;
        std::string_view message;
    };
    static constexpr Refusal refusals[] = {
        // The hosted service words a wrong current password as a missing one; the code tells them apart.
        {"current_password_invalid", 400, "current_password_invalid",
         "Current password required when setting new password."},
        {"same_password", 422, "same_password", "New password should be different from the old password."},
        // The hosted service mails a link to the new address; this server changes no address, so
        // it answers the same whether another account has the address or not.
        {"email_change_unavailable", 422, "validation_failed",
         "Changing the email address is not supported by this server"},
    };
    for (const auto &refusal : refusals)
        if (refusal.code == code)
            return replyError(exchange, refusal.status, refusal.errorCode, refusal.message);
    auth::replyFunctionError(exchange, code, 403);
}

// Answers with the user a `_backend` function returned, or with the refusal it named.
db::Callback answerWithUser(const http::ExchangePtr &exchange)
{
    return [exchange](db::Outcome outcome) {
        const auto result = functionResult(*exchange, outcome);
        if (!result)
            return;
        if (result->contains("error"))
            return replyUserError(*exchange, (*result)["error"].get<std::string>());
        exchange->reply(auth::withVersion(*exchange, http::Response::json(200, (*result)["user"].dump())));
    };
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
        {"POST", "/token", Bucket::Token},     {"POST", "/signup", Bucket::SignUp},
        {"POST", "/recover", Bucket::Recover}, {"POST", "/verify", Bucket::Verify},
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
    if (route == "/user" && request.method == "PUT")
        return updateUser(exchange);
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
    const bool isRecover = route == "/recover", isVerify = route == "/verify";
    if (!isSignUp && !isToken && !isRecover && !isVerify)
        return replyError(*exchange, 404, "not_found", "Not Found");
    if (request.method != "POST")
        return replyError(*exchange, 405, "method_not_allowed", "Method Not Allowed");

    const auto body = objectBody(*exchange);
    if (!body)
        return;
    if (isSignUp)
        return signUp(exchange, *body);
    if (isRecover)
        return m_recovery.recover(exchange, *body);
    if (isVerify) {
        // The session a code trades for, as GoTrue issues it: signed in by one-time password.
        if (auto call = m_recovery.verifyCall(*exchange, *body))
            answerWithSession(exchange, std::move(*call), /*hashesPassword=*/false, "otp");
        return;
    }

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
    if (refusedPassword(*exchange, password))
        return;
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
                                    bool hashesPassword, std::string_view signInMethod)
{
    db::Callback answer = [this, exchange, method = std::string(signInMethod)](db::Outcome outcome) {
        const auto result = functionResult(*exchange, outcome);
        if (!result)
            return;
        if (result->contains("error"))
            return auth::replyFunctionError(*exchange, (*result)["error"].get<std::string>(), 400);
        exchange->reply(auth::withVersion(
            *exchange, http::Response::json(200, sessionJson((*result)["user"], (*result)["session_id"],
                                                             (*result)["refresh_token"], method))));
    };
    runCall(exchange, std::move(call), std::move(answer), hashesPassword);
}

void AuthService::runCall(const http::ExchangePtr &exchange, db::Statement call, db::Callback answer,
                          bool hashesPassword)
{
    if (!hashesPassword || !m_hashLane)
        return runFor(m_services, exchange, {std::move(call)}, std::move(answer));
    // The lane serves every loop from its own; replies may be sent from any thread.
    m_hashLane->post(
        [lane = m_hashLane, exchange, call = std::move(call), answer = std::move(answer)]() mutable {
            runOn(*lane, exchange, {std::move(call)}, std::move(answer));
        });
}

std::string AuthService::sessionJson(const json &user, const std::string &sessionId,
                                     const std::string &refreshToken, std::string_view signInMethod) const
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
                         {"amr", json::array({{{"method", signInMethod}, {"timestamp", now}}})},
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
           answerWithUser(exchange));
}

void AuthService::updateUser(const http::ExchangePtr &exchange)
{
    // In the hosted service's order: the token, the body, each field's own rules, then what
    // needs the account (the database function's checks).
    const auto claims = requireUser(*exchange, m_services.project);
    if (!claims)
        return;
    const auto body = objectBody(*exchange);
    if (!body || refusedFieldType(*exchange, *body))
        return;
    auto email = givenText(*body, "email");
    if (email) {
        email = normalisedEmail(*email);
        if (!plausibleEmail(*email))
            return replyError(*exchange, 400, "validation_failed",
                              "Unable to validate email address: invalid format");
    }
    // Not offered, as a hosted project without an SMS provider cannot.
    if (givenText(*body, "phone"))
        return replyError(*exchange, 422, "validation_failed",
                          "Changing the phone number is not supported by this server");
    // A password of "" is a password too, and a weak one.
    const auto sentPassword = body->find("password");
    std::optional<std::string> password;
    if (sentPassword != body->end() && sentPassword->is_string()) {
        password = sentPassword->get<std::string>();
        if (refusedPassword(*exchange, *password))
            return;
    }
    // Only the service role may, and it has no user to update.
    if (const auto app = body->find("app_metadata"); app != body->end() && !app->is_null())
        return replyError(*exchange, 403, "not_admin", "Updating app_metadata requires admin privileges");
    const auto data = body->find("data");
    const db::Value metadata =
        data != body->end() && data->is_object() ? db::Value(data->dump()) : std::nullopt;
    const bool hashes = password.has_value();
    runCall(exchange,
            {"select _backend.update_user($1::uuid, $2::uuid, $3, $4, $5, $6::jsonb)",
             {claims->userId, claims->sessionId, std::move(password), givenText(*body, "current_password"),
              std::move(email), metadata}},
            answerWithUser(exchange), hashes);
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
