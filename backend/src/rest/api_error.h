// Errors of the REST API, in PostgREST's shape {code, details, hint, message}.
#pragma once

#include "db/pool.h"
#include "http/message.h"

#include <optional>
#include <string>

namespace vb::rest {

struct ApiError {
    int status = 400;
    std::string code;
    std::string message;
    std::optional<std::string> details;
    std::optional<std::string> hint;

    http::Response response() const;
};

// A database error as PostgREST answers it; `anonymous`: the request ran as anon.
ApiError fromDatabase(const db::Error &error, bool anonymous);

ApiError parseError(std::string message, std::optional<std::string> details = std::nullopt);
ApiError unknownColumn(const std::string &table, const std::string &column);

} // namespace vb::rest
