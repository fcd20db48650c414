/*
 * Builds the REST API's error answers and picks their HTTP status. Database errors enter through
 * fromDatabase, which maps the SQLSTATE with statusFor, while parseError and unknownColumn create
 * errors found before any SQL runs. All three return a plain ApiError, and response() turns it
 * into the JSON body.
 */
#include "rest/api_error.h"

#include <nlohmann/json.hpp>

namespace vb::rest {

// All four keys are always present; an unset detail or hint is written as null.
http::Response ApiError::response() const
{
    nlohmann::json body = {{"code", code},
                           {"details", details ? nlohmann::json(*details) : nlohmann::json()},
                           {"hint", hint ? nlohmann::json(*hint) : nlohmann::json()},
                           {"message", message}};
    return http::Response::json(status, body.dump());
}

namespace {

// PostgREST's mapping of SQLSTATE classes and codes to HTTP statuses.
int statusFor(const std::string &sqlstate, bool anonymous)
{
    // Exact codes come before the class tests, because some differ from their class: P0001 gives
    // 400, while the rest of class P0 gives 500. `anonymous` matters only here: 401 asks the
    // client to sign in, 403 says its role is not enough.
    if (sqlstate == "42501")
        return anonymous ? 401 : 403;
    if (sqlstate == "23503" || sqlstate == "23505")
        return 409;
    if (sqlstate == "25006")
        return 405;
    if (sqlstate == "42883" || sqlstate == "42P01")
        return 404;
    if (sqlstate == "42P17")
        return 500;
    if (sqlstate == "P0001")
        return 400;
    // raise … using errcode = 'PT404' chooses the status itself.
    if (sqlstate.size() == 5 && sqlstate.compare(0, 2, "PT") == 0 &&
        std::isdigit(static_cast<unsigned char>(sqlstate[2])))
        return std::stoi(sqlstate.substr(2));
    // A code shorter than two characters matches no class and ends at 400.
    const std::string klass = sqlstate.substr(0, 2);
    if (klass == "08" || klass == "53")
        return 503;
    if (klass == "0L" || klass == "0P" || klass == "28")
        return 403;
    if (klass == "09" || klass == "25" || klass == "2D" || klass == "38" || klass == "39" || klass == "3B" ||
        klass == "40" || klass == "54" || klass == "55" || klass == "57" || klass == "58" || klass == "P0" ||
        klass == "XX" || klass == "F0" || klass == "HV")
        return klass == "F0" || klass == "HV" ? 400 : 500;
    return 400;
}

// Maps empty text to nullopt, so the client sees null and not "".
std::optional<std::string> nonEmpty(const std::string &text)
{
    return text.empty() ? std::nullopt : std::optional(text);
}

} // namespace

ApiError fromDatabase(const db::Error &error, bool anonymous)
{
    return ApiError{statusFor(error.sqlstate, anonymous), error.sqlstate, error.message,
                    nonEmpty(error.detail), nonEmpty(error.hint)};
}

ApiError parseError(std::string message, std::optional<std::string> details)
{
    return ApiError{400, "PGRST100", std::move(message), std::move(details), std::nullopt};
}

ApiError unknownColumn(const std::string &table, const std::string &column)
{
    return ApiError{400, "42703", "column " + table + "." + column + " does not exist", std::nullopt,
                    std::nullopt};
}

} // namespace vb::rest
