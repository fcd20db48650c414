// The one caller check every service uses: which requests it admits, as whom, and why it
// refuses the others; and the API-key rule beside it.
#include "auth/caller.h"
#include "case_name.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using vb::auth::ApiKeyStatus;
using vb::auth::CallerStatus;
using vb::auth::Role;
using vb::jwt::Failure;

// Signs tokens with one fixed secret, places them in a request as an authorization header, an
// apikey header or a query, and compares the verdicts with a table. Each row runs checkCaller and
// then checkApiKey on the same request, with the same secret and the same clock. The two verdicts
// are independent: an invalid API key leaves the caller's status as it was, and a refused caller
// can still have a valid key. The key constants below are built by token() at start-up, in the
// order they are defined, so they must stay above the rows that use them.
constexpr std::string_view kSecret = "a-project-secret-of-some-length";
// The time handed to both checks, in seconds like a token's exp claim, so no result depends on the
// real clock. A token is good only before its exp: kNow + 3600 passes, while kNow - 1 and kNow
// itself count as expired.
constexpr std::int64_t kNow = 1'800'000'000;

// Signing with a different secret gives a well-formed token that fails on its signature alone.
std::string token(json claims, std::string_view secret = kSecret)
{
    return vb::jwt::sign(claims, secret);
}

// Neither this key nor the service key has an exp claim, and both must still pass as valid.
const std::string kAnonKey = token({{"role", "anon"}, {"iss", "supabase"}});
const std::string kServiceKey = token({{"role", "service_role"}, {"iss", "supabase"}});
const std::string kUser =
    token({{"role", "authenticated"}, {"sub", "6f1c1c5e-7a7e-4c53-9d7a-1d2d3f4a5b6c"}, {"exp", kNow + 3600}});

std::string tampered(const std::string &genuine)
{
    // The payload swapped for one that claims more, the signature kept.
    const auto first = genuine.find('.'), last = genuine.rfind('.');
    // A token is header.payload.signature. The text before the first dot and the text from the
    // last dot on are kept, and that last piece brings its own dot along, so only one is added
    // here.
    return genuine.substr(0, first) + "." +
           vb::jwt::base64url(R"({"role":"service_role","sub":"6f1c1c5e-7a7e-4c53-9d7a-1d2d3f4a5b6c"})") +
           genuine.substr(last);
}

// One request and what both checks must say of it. The role is compared only for admitted rows;
// refused rows write Role::Anon merely to fill the field. A tokenFailure other than None goes with
// BadToken alone.
struct CallerCase {
    const char *name;
    // Unset sends no header at all, while an empty string sends an empty one. The two differ: the
    // first is NoHeader and admitted as anon, the second is NotBearer and refused.
    std::optional<std::string> authorization;
    std::optional<std::string> apikeyHeader;
    // The raw query without a leading question mark, such as "apikey=" followed by the key.
    std::string query; // where an API key may come instead
    CallerStatus status;
    Failure tokenFailure;
    Role role; // when admitted
    ApiKeyStatus apiKey;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of CallerCase.
// Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const CallerCase &callerCase, std::ostream *out)
{
    *out << callerCase.name;
}

class CallerTest : public ::testing::TestWithParam<CallerCase>
{
};

TEST_P(CallerTest, DecidesOnceForEveryService)
{
    const auto &c = GetParam();
    vb::http::Request request;
    request.method = "GET";
    request.query = c.query;
    if (c.authorization)
        request.headers.emplace_back("authorization", *c.authorization);
    if (c.apikeyHeader)
        request.headers.emplace_back("apikey", *c.apikeyHeader);

    // The request is complete by now, and both checks read it.
    const auto checked = vb::auth::checkCaller(request, kSecret, kNow);
    EXPECT_EQ(checked.status, c.status);
    EXPECT_EQ(checked.tokenFailure, c.tokenFailure);
    // Exactly two statuses let a request in, so a new admitting status has to be added here as
    // well.
    EXPECT_EQ(checked.admitted(), c.status == CallerStatus::NoHeader || c.status == CallerStatus::Verified);
    if (checked.admitted()) {
        EXPECT_EQ(checked.caller.role, c.role);
        // Holds for requests without a token too: their claims must still be JSON naming the anon
        // role. Text that does not parse throws and fails the row.
        const auto claims = json::parse(checked.caller.claimsJson);
        EXPECT_EQ(claims["role"], vb::auth::roleName(c.role))
            << "the claims the database sees match the role";
        EXPECT_EQ(checked.caller.anonymous(), c.role == Role::Anon);
    }
    // Outside the branch above, so the key is judged for refused callers as well.
    EXPECT_EQ(vb::auth::checkApiKey(request, kSecret, kNow), c.apiKey);
}

// CaseName turns "API key only" into API_key_only, and gtest needs the results to be unique, so
// two names may not differ in punctuation alone. An API key never raises the role: the service key
// sent only as apikey still gives anon. One space ends the scheme word; with two, the second
// belongs to the token, which is then Malformed and not NotBearer. A genuine user token is Invalid
// as an API key because its role is neither anon nor service_role. When header and query both
// carry a key, only the header counts, even if it is the bad one.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallerTest,
    ::testing::Values(
        // No Authorization header: anon, whatever the key.
        CallerCase{"nothing at all",
                   {},
                   {},
                   "",
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Missing},
        CallerCase{"API key only",
                   {},
                   kAnonKey,
                   "",
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Valid},
        CallerCase{"service key as API key only",
                   {},
                   kServiceKey,
                   "",
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Valid},
        CallerCase{"API key in the query",
                   {},
                   {},
                   "apikey=" + kAnonKey,
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Valid},

        // The scheme word in any case; the role from the token.
        CallerCase{"Bearer user token", "Bearer " + kUser, kAnonKey, "", CallerStatus::Verified,
                   Failure::None, Role::Authenticated, ApiKeyStatus::Valid},
        CallerCase{"bearer in lower case", "bearer " + kUser, kAnonKey, "", CallerStatus::Verified,
                   Failure::None, Role::Authenticated, ApiKeyStatus::Valid},
        CallerCase{"BEARER in upper case", "BEARER " + kUser, kAnonKey, "", CallerStatus::Verified,
                   Failure::None, Role::Authenticated, ApiKeyStatus::Valid},
        CallerCase{"BeArEr with the service key", "BeArEr " + kServiceKey, kAnonKey, "",
                   CallerStatus::Verified, Failure::None, Role::ServiceRole, ApiKeyStatus::Valid},
        CallerCase{"Bearer anon key", "Bearer " + kAnonKey, kAnonKey, "", CallerStatus::Verified,
                   Failure::None, Role::Anon, ApiKeyStatus::Valid},

        // A header without a bearer token.
        CallerCase{"empty token", "Bearer ", kAnonKey, "", CallerStatus::NotBearer, Failure::None, Role::Anon,
                   ApiKeyStatus::Valid},
        CallerCase{"the scheme word alone", "Bearer", kAnonKey, "", CallerStatus::NotBearer, Failure::None,
                   Role::Anon, ApiKeyStatus::Valid},
        CallerCase{"empty header", "", kAnonKey, "", CallerStatus::NotBearer, Failure::None, Role::Anon,
                   ApiKeyStatus::Valid},
        CallerCase{"Basic scheme", "Basic dXNlcjpwYXNz", kAnonKey, "", CallerStatus::NotBearer, Failure::None,
                   Role::Anon, ApiKeyStatus::Valid},
        CallerCase{"token without a scheme", kUser, kAnonKey, "", CallerStatus::NotBearer, Failure::None,
                   Role::Anon, ApiKeyStatus::Valid},
        CallerCase{"scheme word run into the token", "Bearer" + kUser, kAnonKey, "", CallerStatus::NotBearer,
                   Failure::None, Role::Anon, ApiKeyStatus::Valid},

        // The token itself is taken exactly: nothing trimmed, nothing forgiven.
        CallerCase{"two spaces after the word", "Bearer  " + kUser, kAnonKey, "", CallerStatus::BadToken,
                   Failure::Malformed, Role::Anon, ApiKeyStatus::Valid},
        CallerCase{"a space after the token", "Bearer " + kUser + " ", kAnonKey, "", CallerStatus::BadToken,
                   Failure::Malformed, Role::Anon, ApiKeyStatus::Valid},
        CallerCase{"tampered payload", "Bearer " + tampered(kUser), kAnonKey, "", CallerStatus::BadToken,
                   Failure::BadSignature, Role::Anon, ApiKeyStatus::Valid},
        CallerCase{"signed with another secret", "Bearer " + token({{"role", "authenticated"}}, "another"),
                   kAnonKey, "", CallerStatus::BadToken, Failure::BadSignature, Role::Anon,
                   ApiKeyStatus::Valid},
        CallerCase{"expired", "Bearer " + token({{"role", "authenticated"}, {"exp", kNow - 1}}), kAnonKey, "",
                   CallerStatus::BadToken, Failure::Expired, Role::Anon, ApiKeyStatus::Valid},

        // A genuine token whose role no service lets in.
        CallerCase{"role postgres", "Bearer " + token({{"role", "postgres"}}), kAnonKey, "",
                   CallerStatus::RoleNotAllowed, Failure::None, Role::Anon, ApiKeyStatus::Valid},
        CallerCase{"no role claim", "Bearer " + token({{"sub", "x"}}), kAnonKey, "",
                   CallerStatus::RoleNotAllowed, Failure::None, Role::Anon, ApiKeyStatus::Valid},

        // The API key: the anon or service key, verified.
        CallerCase{"a user token as API key", "Bearer " + kUser, kUser, "", CallerStatus::Verified,
                   Failure::None, Role::Authenticated, ApiKeyStatus::Invalid},
        CallerCase{"garbage API key",
                   {},
                   "definitely-not-a-key",
                   "",
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Invalid},
        CallerCase{"API key signed with another secret",
                   {},
                   token({{"role", "anon"}}, "another"),
                   "",
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Invalid},
        CallerCase{"expired API key",
                   {},
                   token({{"role", "anon"}, {"exp", kNow}}),
                   "",
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Invalid},
        CallerCase{"the header wins over the query",
                   {},
                   "definitely-not-a-key",
                   "apikey=" + kAnonKey,
                   CallerStatus::NoHeader,
                   Failure::None,
                   Role::Anon,
                   ApiKeyStatus::Invalid}),
    CaseName());

} // namespace
