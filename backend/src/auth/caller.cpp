/*
 * Verifies the JWT from a request's Authorization header or its project key, and maps the token's
 * role claim to a Role. Both checks go through jwt::verify and then parseRole, so a token that
 * verifies is still refused when its role is not accepted.
 */
#include "auth/caller.h"

#include <algorithm>
#include <cctype>

namespace vb::auth {

std::optional<std::string_view> bearerToken(std::string_view authorization)
{
    constexpr std::string_view scheme = "bearer ";
    // The length test comes first because std::equal reads seven characters of the header; "Bearer
    // " alone, exactly seven long, is refused as an empty token.
    if (authorization.size() <= scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), authorization.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
        return std::nullopt;
    return authorization.substr(scheme.size());
}

CallerCheck checkCaller(const http::Request &request, std::string_view jwtSecret, std::int64_t now)
{
    const auto *authorization = request.header("authorization");
    if (!authorization)
        return {};
    const auto token = bearerToken(*authorization);
    if (!token)
        return {CallerStatus::NotBearer, jwt::Failure::None, {}};
    auto verified = jwt::verify(*token, jwtSecret, now);
    if (verified.failure != jwt::Failure::None)
        return {CallerStatus::BadToken, verified.failure, {}};
    const auto role = parseRole(verified.role);
    // Refusals carry a default Caller, which reads as anon, so callers must look at admitted()
    // before using it.
    if (!role)
        return {CallerStatus::RoleNotAllowed, jwt::Failure::None, {}};
    return {CallerStatus::Verified, jwt::Failure::None, Caller{*role, std::move(verified.claimsJson)}};
}

ApiKeyStatus checkApiKey(const http::Request &request, std::string_view jwtSecret, std::int64_t now)
{
    std::optional<std::string> key;
    if (const auto *header = request.header("apikey"))
        key = *header;
    else
        key = request.queryParam("apikey");
    if (!key)
        return ApiKeyStatus::Missing;
    const auto verified = jwt::verify(*key, jwtSecret, now);
    if (verified.failure != jwt::Failure::None)
        return ApiKeyStatus::Invalid;
    const auto role = parseRole(verified.role);
    // A signed-in member's token verifies too, but its authenticated role makes it no project key.
    return role == Role::Anon || role == Role::ServiceRole ? ApiKeyStatus::Valid : ApiKeyStatus::Invalid;
}

} // namespace vb::auth
