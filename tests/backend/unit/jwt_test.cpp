// Token checks that every key, session and signed URL relies on.
#include "case_name.h"
#include "common/jwt.h"
#include "http/message.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using vb::jwt::Failure;

constexpr std::string_view kSecret = "a-project-secret-of-some-length";
constexpr std::int64_t kNow = 1'800'000'000;

std::string part(std::string_view json)
{
    return vb::jwt::base64url(json);
}

std::string signedWith(std::string_view header, std::string_view payload, std::string_view secret)
{
    // Re-sign by hand with an arbitrary header, as an attacker could.
    const std::string unsignedToken = part(header) + "." + part(payload);
    const auto good = vb::jwt::sign(nlohmann::json::parse(payload), secret);
    if (header == R"({"alg":"HS256","typ":"JWT"})")
        return good;
    return unsignedToken + "." + good.substr(good.rfind('.') + 1);
}

struct TokenCase {
    const char *name;
    std::string token;
    Failure expected;
};

void PrintTo(const TokenCase &tokenCase, std::ostream *out)
{
    *out << tokenCase.name;
}

class VerifyTest : public ::testing::TestWithParam<TokenCase>
{
};

TEST_P(VerifyTest, RefusesWhatItMust)
{
    const auto &[name, token, expected] = GetParam();
    const auto verified = vb::jwt::verify(token, kSecret, kNow);
    EXPECT_EQ(verified.failure, expected) << name;
    if (expected == Failure::None)
        EXPECT_EQ(nlohmann::json::parse(verified.claimsJson)["role"], "authenticated");
    else
        EXPECT_TRUE(verified.claimsJson.empty()) << "claims of a refused token must not leak out";
}

const std::string kPayload = R"({"role":"authenticated","exp":1800000060})";
const std::string kGood = vb::jwt::sign(nlohmann::json::parse(kPayload), kSecret);
const std::string kGoodSignature = kGood.substr(kGood.rfind('.') + 1);

INSTANTIATE_TEST_SUITE_P(
    Tokens, VerifyTest,
    ::testing::Values(
        TokenCase{"valid", kGood, Failure::None},
        TokenCase{"no expiry is allowed (API keys carry one, but it is optional)",
                  vb::jwt::sign({{"role", "authenticated"}}, kSecret), Failure::None},
        TokenCase{"alg none, empty signature",
                  part(R"({"alg":"none","typ":"JWT"})") + "." + part(kPayload) + ".",
                  Failure::UnsupportedAlgorithm},
        TokenCase{"alg none with the genuine signature",
                  part(R"({"alg":"none"})") + "." + part(kPayload) + "." + kGoodSignature,
                  Failure::UnsupportedAlgorithm},
        TokenCase{"HS512 claimed", signedWith(R"({"alg":"HS512"})", kPayload, kSecret),
                  Failure::UnsupportedAlgorithm},
        TokenCase{"alg missing", part(R"({"typ":"JWT"})") + "." + part(kPayload) + "." + kGoodSignature,
                  Failure::UnsupportedAlgorithm},
        TokenCase{"signed with another secret", vb::jwt::sign(nlohmann::json::parse(kPayload), "another"),
                  Failure::BadSignature},
        TokenCase{"payload changed after signing",
                  kGood.substr(0, kGood.find('.')) + "." +
                      part(R"({"role":"service_role","exp":1800000060})") + "." + kGoodSignature,
                  Failure::BadSignature},
        TokenCase{"signature cut short", kGood.substr(0, kGood.size() - 4), Failure::BadSignature},
        TokenCase{"expired", vb::jwt::sign({{"role", "authenticated"}, {"exp", kNow - 1}}, kSecret),
                  Failure::Expired},
        TokenCase{"expires this very second",
                  vb::jwt::sign({{"role", "authenticated"}, {"exp", kNow}}, kSecret), Failure::Expired},
        TokenCase{"exp is text", vb::jwt::sign({{"role", "authenticated"}, {"exp", "2100-01-01"}}, kSecret),
                  Failure::Expired},
        TokenCase{"two parts", kGood.substr(0, kGood.rfind('.')), Failure::Malformed},
        TokenCase{"four parts", kGood + ".x", Failure::Malformed},
        TokenCase{"not base64url", "%%%." + part(kPayload) + "." + kGoodSignature, Failure::Malformed},
        TokenCase{"header not JSON", part("nope") + "." + part(kPayload) + "." + kGoodSignature,
                  Failure::Malformed},
        TokenCase{"payload a JSON array", vb::jwt::sign(nlohmann::json::array({1, 2}), kSecret),
                  Failure::Malformed},
        TokenCase{"empty", "", Failure::Malformed}),
    CaseName());

// A token is remembered once verified: checked again, in this order, it must still expire
// and still be refused under another secret.
TEST(VerifyAgain, RememberedTokensStillExpireAndKeepToTheirSecret)
{
    const std::string token = vb::jwt::sign({{"role", "anon"}, {"exp", kNow + 10}}, kSecret);
    const struct {
        const char *name;
        std::string_view secret;
        std::int64_t now;
        Failure expected;
    } checks[] = {
        {"first time", kSecret, kNow, Failure::None},
        {"again", kSecret, kNow + 9, Failure::None},
        {"under another secret", "another", kNow, Failure::BadSignature},
        {"once expired", kSecret, kNow + 10, Failure::Expired},
        {"still valid before that", kSecret, kNow, Failure::None},
    };
    for (const auto &check : checks) {
        const auto verified = vb::jwt::verify(token, check.secret, check.now);
        EXPECT_EQ(verified.failure, check.expected) << check.name;
        EXPECT_EQ(verified.role, check.expected == Failure::None ? "anon" : "") << check.name;
        EXPECT_EQ(verified.claimsJson.empty(), check.expected != Failure::None) << check.name;
    }
}

TEST(Base64Url, RoundTripsEveryLengthAndByte)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
        const auto encoded = vb::jwt::base64url(bytes);
        EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(vb::jwt::base64urlDecode(encoded), bytes);
    }
}

TEST(Base64Url, AcceptsPaddingAndRefusesImpossibleLengths)
{
    EXPECT_EQ(vb::jwt::base64urlDecode("YQ=="), "a");
    EXPECT_EQ(vb::jwt::base64urlDecode("YWI"), "ab");
    EXPECT_EQ(vb::jwt::base64urlDecode("Y"), std::nullopt);
    EXPECT_EQ(vb::jwt::base64urlDecode("YW+i"), std::nullopt);
}

TEST(RandomToken, IsLongAndDoesNotRepeat)
{
    const auto first = vb::jwt::randomToken(32), second = vb::jwt::randomToken(32);
    EXPECT_EQ(first.size(), 43u);
    EXPECT_NE(first, second);
}

TEST(Query, DecodesParametersAndTellsMissingFromEmpty)
{
    vb::http::Request request;
    request.query = "grant_type=refresh_token&redirect_to=http%3A%2F%2Fx%2Fa+b&flag&bad=%zz%4";
    EXPECT_EQ(request.queryParam("grant_type"), "refresh_token");
    EXPECT_EQ(request.queryParam("redirect_to"), "http://x/a b");
    EXPECT_EQ(request.queryParam("flag"), "");
    EXPECT_EQ(request.queryParam("bad"), "%zz%4");
    EXPECT_EQ(request.queryParam("missing"), std::nullopt);
}

} // namespace
