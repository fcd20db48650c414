// The fields of an auth request body as the hosted service reads them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace vb::auth {

// The string field `name`, or "" when it is missing or not a string.
std::string textField(const nlohmann::json &body, const char *name);

// Without surrounding white space, in lower case: the form addresses are compared and kept in.
std::string normalisedEmail(std::string email);

// local@domain.tld within 255 characters; what the hosted service refuses as "invalid format".
bool plausibleEmail(const std::string &email);

} // namespace vb::auth
