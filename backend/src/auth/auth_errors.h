// Error answers in the three shapes auth clients read, chosen by the request's API version.
#pragma once

#include "http/server.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace vb::auth {

void replyError(http::Exchange &exchange, int status, std::string_view code, std::string_view message,
                nlohmann::json extra = nlohmann::json::object());

// The answer for an error code a `_backend` function returned.
void replyFunctionError(http::Exchange &exchange, std::string_view code, int sessionMissingStatus);

// Replies 500 for a database failure the client cannot act on; the details go to the log only.
void replyUnexpected(http::Exchange &exchange, std::string_view what);

// Adds the API version echo to a successful answer.
http::Response withVersion(http::Exchange &exchange, http::Response response);

} // namespace vb::auth
