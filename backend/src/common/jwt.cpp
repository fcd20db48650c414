/*
 * Signs and checks HS256 tokens and supplies the base64url, random text and clock they need. sign
 * and verify share hmacSha256 over the first two dot-separated parts, so a token made by one
 * passes the other under the same secret. verify goes from cheap to costly: shape, then this
 * thread's memory of verified tokens, then header, signature and payload. Whichever way a token
 * gets through, checkExpiry decides last against the caller's clock, so a remembered token still
 * runs out.
 */
#include "common/jwt.h"

#include "common/json_input.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <unordered_map>

namespace vb::jwt {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string hmacSha256(std::string_view data, std::string_view secret)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char *>(data.data()), data.size(), digest, &length);
    return std::string(reinterpret_cast<const char *>(digest), length);
}

int alphabetIndex(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}

// The same few tokens come with every request (the API key with all of them, a user's
// access token with each of theirs): a token once verified is remembered, keyed by its
// whole text, signature included, so only its expiry is checked again.
struct Remembered {
    // Compared on lookup: the map key is the token's text alone, so a hit counts only under the
    // secret it was verified with.
    std::string secret;
    std::string claimsJson;
    std::string role;
    // Unset when the claims have no exp, and such a token does not expire.
    std::optional<double> exp;
};

// Together with std::equal_to<>, is_transparent lets verify look a token up by string_view without
// building a std::string for it.
struct TokenHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

constexpr std::size_t kRememberedTokens = 1024;
// One map per thread, so no lock is needed; a token is verified in full again on each thread that
// first meets it.
thread_local std::unordered_map<std::string, Remembered, TokenHash, std::equal_to<>> t_remembered;

Verification checkExpiry(const Remembered &token, std::int64_t now)
{
    // An exp equal to now is already expired: with exp 1000 a token passes at 999 and fails at
    // 1000.
    if (token.exp && *token.exp <= static_cast<double>(now))
        return {Failure::Expired, {}, {}};
    return {Failure::None, token.claimsJson, token.role};
}

} // namespace

std::string base64url(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    // For the single byte 0x4D the top six bits, 19, give 'T'; the two left over, 01, are padded
    // to 010000, 16, after the loop and give 'Q', so the result is "TQ" without any '='.
    for (unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
        }
    }
    if (bits > 0)
        out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

std::optional<std::string> base64urlDecode(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // A last group of one character holds six bits, too few for a byte, so no encoder produces
    // this length.
    if (text.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int value = alphabetIndex(c);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

std::string sign(const nlohmann::json &claims, std::string_view secret)
{
    std::string token = base64url(R"({"alg":"HS256","typ":"JWT"})");
    token += '.';
    token += base64url(claims.dump());
    const std::string signature = hmacSha256(token, secret);
    token += '.';
    token += base64url(signature);
    return token;
}

Verification verify(std::string_view token, std::string_view secret, std::int64_t now)
{
    const auto firstDot = token.find('.');
    const auto secondDot = firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
    // Exactly two dots: fewer leave secondDot at npos, and a third is refused here.
    if (secondDot == std::string_view::npos || token.find('.', secondDot + 1) != std::string_view::npos)
        return {Failure::Malformed, {}};
    // A different secret falls through to the full check, whose success then replaces the entry.
    if (const auto known = t_remembered.find(token);
        known != t_remembered.end() && known->second.secret == secret)
        return checkExpiry(known->second, now);

    const auto header = base64urlDecode(token.substr(0, firstDot));
    const auto payload = base64urlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
    const auto signature = base64urlDecode(token.substr(secondDot + 1));
    if (!header || !payload || !signature)
        return {Failure::Malformed, {}};

    // Read before the signature is checked: anyone's text.
    const auto headerJson = parseUntrusted(*header);
    if (!headerJson || !headerJson->is_object())
        return {Failure::Malformed, {}};
    const auto alg = headerJson->find("alg");
    if (alg == headerJson->end() || !alg->is_string() || alg->get<std::string>() != "HS256")
        return {Failure::UnsupportedAlgorithm, {}};

    const std::string expected = hmacSha256(token.substr(0, secondDot), secret);
    // Sizes first, because CRYPTO_memcmp reads expected.size() bytes from both; its time does not
    // depend on where the bytes differ.
    if (signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0)
        return {Failure::BadSignature, {}};

    const auto claims = nlohmann::json::parse(*payload, nullptr, false);
    if (!claims.is_object())
        return {Failure::Malformed, {}};
    Remembered verified{std::string(secret), *payload, {}, std::nullopt};
    if (const auto exp = claims.find("exp"); exp != claims.end()) {
        // An exp that is present but not a number counts as expired; treating it as absent would
        // make the token endless.
        if (!exp->is_number())
            return {Failure::Expired, {}};
        verified.exp = exp->get<double>();
    }
    if (const auto role = claims.find("role"); role != claims.end() && role->is_string())
        verified.role = role->get<std::string>();
    // Emptied whole at 1024 entries, before inserting, so the map stays bounded and the reference
    // taken next stays valid.
    if (t_remembered.size() >= kRememberedTokens)
        t_remembered.clear();
    const auto &remembered =
        t_remembered.insert_or_assign(std::string(token), std::move(verified)).first->second;
    return checkExpiry(remembered, now);
}

std::string_view describe(Failure failure)
{
    switch (failure) {
    case Failure::None:
        return "valid";
    case Failure::Malformed:
        return "token is malformed";
    case Failure::UnsupportedAlgorithm:
        return "signing method is not supported";
    case Failure::BadSignature:
        return "signature is invalid";
    case Failure::Expired:
        return "token is expired";
    }
    return "invalid";
}

std::string randomToken(std::size_t bytes)
{
    // The parameter counts the randomness, not the text: 16 bytes give 22 characters.
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("the system's random generator failed");
    return base64url(raw);
}

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace vb::jwt
