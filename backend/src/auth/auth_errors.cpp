/*
 * Builds the JSON error replies of the auth endpoints and picks their shape from the version
 * header the client sent. The other reply functions end in replyError, which writes the body,
 * repeats the code in a header and passes the response through withVersion. Codes from database
 * functions go through replyFunctionError's table first.
 */
#include "auth/auth_errors.h"

#include "common/log.h"

namespace vb::auth {

namespace {

constexpr std::string_view kApiVersion = "2024-01-01";

// False when the header is missing, so a client that names no version gets the older shape.
bool wantsVersionedErrors(http::Exchange &exchange)
{
    const auto *version = exchange.request().header("x-supabase-api-version");
    // Dates compare as text; any version since the first dated one gets the new shape.
    return version && *version >= kApiVersion;
}

} // namespace

http::Response withVersion(http::Exchange &exchange, http::Response response)
{
    if (wantsVersionedErrors(exchange))
        response.with("x-supabase-api-version", std::string(kApiVersion));
    return response;
}

void replyError(http::Exchange &exchange, int status, std::string_view code, std::string_view message,
                nlohmann::json extra)
{
    nlohmann::json body;
    // `code` changes type between the shapes: for a 422 weak_password it is the string in the
    // newer one but the number 422 in the older, where the string moves to error_code.
    if (wantsVersionedErrors(exchange))
        body = {{"code", code}, {"message", message}};
    else
        body = {{"code", status}, {"error_code", code}, {"msg", message}};
    // Merged last, so a key in `extra` replaces a field of the same name.
    for (auto &[key, value] : extra.items())
        body[key] = value;
    auto response = http::Response::json(status, body.dump());
    response.with("x-sb-error-code", std::string(code));
    exchange.reply(withVersion(exchange, std::move(response)));
}

void replyFunctionError(http::Exchange &exchange, std::string_view code, int sessionMissingStatus)
{
    struct Known {
        std::string_view code;
        int status;
        std::string_view message;
    };
    static constexpr Known known[] = {
        {"user_already_exists", 422, "User already registered"},
        {"invalid_credentials", 400, "Invalid login credentials"},
        {"refresh_token_not_found", 400, "Invalid Refresh Token: Refresh Token Not Found"},
        {"refresh_token_already_used", 400, "Invalid Refresh Token: Already Used"},
        {"user_banned", 400, "User is banned"},
        {"user_not_found", 403, "User from sub claim in JWT does not exist"},
        {"otp_expired", 403, "Token has expired or is invalid"},
    };
    // Kept out of the table because its status depends on the caller: 400 while a session is being
    // issued, 403 for a signed-in request.
    if (code == "session_not_found")
        return replyError(exchange, sessionMissingStatus, code,
                          "Session from session_id claim in JWT does not exist");
    for (const auto &entry : known)
        if (entry.code == code)
            return replyError(exchange, entry.status, entry.code, entry.message);
    // A code without a row above is logged and answered as a 500, so a new database error needs an
    // entry before clients can see it.
    replyUnexpected(exchange, code);
}

void replyUnexpected(http::Exchange &exchange, std::string_view what)
{
    const http::Request &request = exchange.request();
    log::error({"auth", request.id}, request.method, ' ', request.path, " failed: ", what);
    replyError(exchange, 500, "unexpected_failure",
               "Unexpected failure, please check server logs for more information");
}

} // namespace vb::auth
