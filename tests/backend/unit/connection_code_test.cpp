// The connection code an administrator hands to the parish's devices: its exact text (which the
// app decodes), what it decodes back to, and that a code cut short or mistyped is caught.
#include "case_name.h"
#include "common/connection_code.h"
#include "common/jwt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <optional>

namespace {

constexpr std::string_view kPrefix = "vellmoor1-";
constexpr std::size_t kCheckSize = 6;

// The decoder a client needs: the check is the last 6 characters, after a dash (base64url has
// dashes of its own, so it is found by position, not by searching for one).
std::optional<vb::ConnectionDetails> decode(std::string_view code)
{
    if (!code.starts_with(kPrefix) || code.size() < kPrefix.size() + kCheckSize + 2 ||
        code[code.size() - kCheckSize - 1] != '-')
        return std::nullopt;
    const std::string_view body = code.substr(0, code.size() - kCheckSize - 1);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(body.data(), body.size(), digest, &size, EVP_sha256(), nullptr);
    const auto check =
        vb::jwt::base64url({reinterpret_cast<const char *>(digest), size}).substr(0, kCheckSize);
    if (check != code.substr(code.size() - kCheckSize))
        return std::nullopt;
    const auto json = vb::jwt::base64urlDecode(body.substr(kPrefix.size()));
    if (!json)
        return std::nullopt;
    const auto value = nlohmann::json::parse(*json, nullptr, false);
    if (!value.is_object() || !value.contains("url") || !value["url"].is_string() ||
        !value.contains("anon") || !value["anon"].is_string() ||
        (value.contains("pin") && !value["pin"].is_string()))
        return std::nullopt;
    return vb::ConnectionDetails{value["url"], value["anon"], value.value("pin", "")};
}

struct CodeCase {
    const char *name;
    vb::ConnectionDetails details;
    std::string expected; // worked out apart from the backend (Python's json, base64 and hashlib)
};

const CodeCase kCases[] = {
    {"self-signed on the network",
     {"https://192.168.1.20:54321", "eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl",
      "sha256/47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="},
     "vellmoor1-"
     "eyJ1cmwiOiJodHRwczovLzE5Mi4xNjguMS4yMDo1NDMyMSIsImFub24iOiJleUpoYkdjaU9pSklVekkxTmlKOS5leUp5YjJ4bElqb2l"
     "ZVz"
     "V2YmlKOS5jMmxuYm1GMGRYSmwiLCJwaW4iOiJzaGEyNTYvNDdERVFwajhIQlNhKy9USW1XKzVKQ2V1UWVSa201Tk1wSldaRzNoU3VGV"
     "T0i"
     "fQ-obU-T5"},
    {"no pin without a certificate of its own",
     {"http://127.0.0.1:54321", "anon-key", ""},
     "vellmoor1-eyJ1cmwiOiJodHRwOi8vMTI3LjAuMC4xOjU0MzIxIiwiYW5vbiI6ImFub24ta2V5In0-TIViEv"},
    {"IPv6 and characters JSON escapes",
     {"https://[fd00::5]:443", "k\"ey\\/", "sha256/AAAA"},
     "vellmoor1-eyJ1cmwiOiJodHRwczovL1tmZDAwOjo1XTo0NDMiLCJhbm9uIjoia1wiZXlcXC8iLCJwaW4iOiJzaGEyNTYvQUFBQSJ9-"
     "Eiu8ef"},
    {"UTF-8 text",
     {"https://parokya-ng-santo-ni\xc3\xb1o.example", "anon", ""},
     "vellmoor1-eyJ1cmwiOiJodHRwczovL3Bhcm9reWEtbmctc2FudG8tbmnDsW8uZXhhbXBsZSIsImFub24iOiJhbm9uIn0-2Ez2bO"},
};

void PrintTo(const CodeCase &codeCase, std::ostream *out)
{
    *out << codeCase.name;
}

class ConnectionCodeTest : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(ConnectionCodeTest, EncodesAndDecodesBack)
{
    const auto &[name, details, expected] = GetParam();
    const std::string code = vb::connectionCode(details);
    EXPECT_EQ(code, expected);
    ASSERT_TRUE(code.starts_with(kPrefix));
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-",
                                     kPrefix.size()),
              std::string::npos)
        << "only characters that mail and chat leave alone";

    const auto decoded = decode(code);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->url, details.url);
    EXPECT_EQ(decoded->anonKey, details.anonKey);
    EXPECT_EQ(decoded->pin, details.pin);
    const auto json = nlohmann::json::parse(*vb::jwt::base64urlDecode(
        std::string_view(code).substr(kPrefix.size(), code.size() - kPrefix.size() - kCheckSize - 1)));
    EXPECT_EQ(json.contains("pin"), !details.pin.empty()) << json.dump();
}

TEST_P(ConnectionCodeTest, CutShortOrMistypedIsCaught)
{
    const std::string code = vb::connectionCode(GetParam().details);
    for (std::size_t length = 0; length < code.size(); ++length)
        EXPECT_FALSE(decode(code.substr(0, length))) << "cut to " << length << " characters";
    for (std::size_t at = kPrefix.size(); at < code.size(); ++at) {
        if (code[at] == '-' && at == code.size() - kCheckSize - 1)
            continue;
        std::string changed = code;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(decode(changed)) << "character " << at << " changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionCodeTest, ::testing::ValuesIn(kCases), CaseName());

} // namespace
