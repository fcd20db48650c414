// HS256 JSON Web Tokens: the API keys, access tokens and signed-URL tokens.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vb::jwt {

std::string sign(const nlohmann::json &claims, std::string_view secret);

enum class Failure { None, Malformed, UnsupportedAlgorithm, BadSignature, Expired };

// Checks shape, algorithm (HS256 only, so `none` and key confusion are refused),
// signature and expiry. On success the claims are returned.
struct Verification {
    Failure failure = Failure::Malformed;
    std::string claimsJson; // the payload, when failure == None
    std::string role;       // its "role" claim when that is a string, else empty
};
Verification verify(std::string_view token, std::string_view secret, std::int64_t now);

// Text for the reasons, in the words the auth service uses.
std::string_view describe(Failure failure);

std::string base64url(std::string_view bytes);
std::optional<std::string> base64urlDecode(std::string_view text);
// `bytes` random bytes from the operating system's generator, base64url-encoded.
std::string randomToken(std::size_t bytes);

std::int64_t nowSeconds();

} // namespace vb::jwt
