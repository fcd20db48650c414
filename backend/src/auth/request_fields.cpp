/*
 * Reads string fields from a JSON body and brings email addresses into one form before their shape
 * is checked. plausibleEmail does not trim, so addresses are normalised first.
 */
#include "auth/request_fields.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace vb::auth {

std::string textField(const nlohmann::json &body, const char *name)
{
    // find gives end() for a body that is no object, so an array reads as having no fields.
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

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

} // namespace vb::auth
