// Token checking (common/jwt.h) with a fixed secret, two ways. The input as a token: whatever it
// is, a token that passes carries the secret's signature. The input as the header and claims of a
// token signed with the secret: the verdict is the one its header and claims call for, and the
// same when the token is checked again (from the remembered tokens) or with another secret.
#include "common/jwt.h"
#include "fuzz_check.h"
#include "json_depth.h"

#include <nlohmann/json.hpp>
#include <openssl/hmac.h>

using namespace vb;

namespace {

constexpr std::string_view kSecret = "super-secret-jwt-token-with-at-least-32-characters-long";
constexpr std::int64_t kNow = 1'750'000'000;

// Computed here rather than by jwt.cpp: the check must not share the code it checks.
std::string hmac(std::string_view data, std::string_view secret)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char *>(digest), length);
}

// What verify must answer for a token signed with the secret over these header and claims texts.
jwt::Failure expected(std::string_view header, std::string_view claims)
{
    const auto headerJson = nlohmann::json::parse(header, nullptr, false);
    if (!headerJson.is_object())
        return jwt::Failure::Malformed;
    const auto alg = headerJson.find("alg");
    if (alg == headerJson.end() || *alg != "HS256")
        return jwt::Failure::UnsupportedAlgorithm;
    const auto claimsJson = nlohmann::json::parse(claims, nullptr, false);
    if (!claimsJson.is_object())
        return jwt::Failure::Malformed;
    const auto exp = claimsJson.find("exp");
    if (exp != claimsJson.end() && (!exp->is_number() || exp->get<double>() <= static_cast<double>(kNow)))
        return jwt::Failure::Expired;
    return jwt::Failure::None;
}

// Text the plain parser reads but untrusted JSON may refuse: nested deeper than the limit, or
// with a NUL (the plain parser takes a NUL for the end of the document).
bool untrustedMayRefuse(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return true;
    const auto parsed = fuzz::parseWithDepth(text);
    return !parsed.value.is_discarded() && parsed.depth > 128;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto input = fuzz::text(data, size);

    // The input as a token.
    const auto asToken = jwt::verify(input, kSecret, kNow);
    if (asToken.failure == jwt::Failure::None) {
        const auto lastDot = input.rfind('.');
        const auto signature = jwt::base64urlDecode(input.substr(lastDot + 1));
        FUZZ_CHECK(signature && *signature == hmac(input.substr(0, lastDot), kSecret));
    } else {
        FUZZ_CHECK(asToken.claimsJson.empty() && asToken.role.empty());
    }

    // The input as header and claims, signed.
    const auto parts = fuzz::fields(input, 2);
    std::string token = jwt::base64url(parts[0]) + "." + jwt::base64url(parts[1]);
    token += "." + jwt::base64url(hmac(token, kSecret));
    const auto verdict = jwt::verify(token, kSecret, kNow);
    FUZZ_CHECK(verdict.failure == expected(parts[0], parts[1]) ||
               (verdict.failure == jwt::Failure::Malformed &&
                (untrustedMayRefuse(parts[0]) || untrustedMayRefuse(parts[1]))));
    if (verdict.failure == jwt::Failure::None) {
        FUZZ_CHECK(verdict.claimsJson == parts[1]);
        const auto claims = nlohmann::json::parse(parts[1]);
        const auto role = claims.find("role");
        FUZZ_CHECK(verdict.role ==
                   (role != claims.end() && role->is_string() ? role->get<std::string>() : ""));
    }
    const auto again = jwt::verify(token, kSecret, kNow);
    FUZZ_CHECK(again.failure == verdict.failure && again.claimsJson == verdict.claimsJson &&
               again.role == verdict.role);
    const auto otherSecret = jwt::verify(token, "another-secret-of-at-least-thirty-two-characters", kNow);
    FUZZ_CHECK(otherSecret.failure != jwt::Failure::None);
    FUZZ_CHECK(!jwt::describe(verdict.failure).empty());
    return 0;
}
