// Who a request speaks for: its bearer token or API key, verified, and the role decided,
// by one set of rules for every service. Each service answers a refusal in its own words.
#pragma once

#include "auth/role.h"
#include "common/jwt.h"
#include "http/message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vb::http {
class Exchange;
}

namespace vb::auth {

struct Caller {
    Role role = Role::Anon;
    std::string claimsJson = R"({"role":"anon"})";

    bool anonymous() const { return role == Role::Anon; }
};

enum class CallerStatus {
    NoHeader,       // no Authorization header: the caller is anon
    Verified,       // a valid bearer token with one of the three roles
    NotBearer,      // a header without a bearer token: another scheme, or no token after the word
    BadToken,       // the token failed verification (see `tokenFailure`)
    RoleNotAllowed, // a valid token whose role claim is none of the three
};

struct CallerCheck {
    CallerStatus status = CallerStatus::NoHeader;
    jwt::Failure tokenFailure = jwt::Failure::None; // why, when status is BadToken
    Caller caller;                                  // the caller, when admitted()

    bool admitted() const { return status == CallerStatus::NoHeader || status == CallerStatus::Verified; }
};

// The token of an Authorization value `Bearer <token>`: the scheme word in any case, one
// space, then the token exactly as sent. nullopt for another scheme or an empty token.
std::optional<std::string_view> bearerToken(std::string_view authorization);

// The caller of a request, from its Authorization header.
CallerCheck checkCaller(const http::Request &request, std::string_view jwtSecret, std::int64_t now);

enum class ApiKeyStatus { Missing, Invalid, Valid };

// The project key of a request (the `apikey` header, else the `apikey` query parameter):
// valid when it verifies and carries the anon or service_role role.
ApiKeyStatus checkApiKey(const http::Request &request, std::string_view jwtSecret, std::int64_t now);

// The gateway's API-key rule, for services that apply it themselves on some of their paths.
class ApiKeyGate
{
public:
    virtual ~ApiKeyGate() = default;
    // True when the request carries a valid project key; otherwise answers as the gateway
    // does and returns false.
    virtual bool admit(http::Exchange &exchange) const = 0;
};

} // namespace vb::auth
