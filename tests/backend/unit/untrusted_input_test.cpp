// Input anyone may send, refused before it reaches code that costs a level of stack per level
// of nesting, or SQL text that a NUL would end early.
#include "case_name.h"
#include "common/json_input.h"
#include "common/jwt.h"
#include "common/sql_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

std::string arrays(int levels, std::string_view inner = "")
{
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

std::string objects(int levels)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += R"({"k":)";
    text += "{}";
    for (int i = 0; i < levels; ++i)
        text += '}';
    return text;
}

// Arrays and objects in turn, `levels` deep with the innermost `[]`.
std::string alternating(int levels)
{
    std::string open, close;
    for (int i = 1; i < levels; ++i) {
        open += i % 2 ? R"({"k":)" : "[";
        close.insert(close.begin(), i % 2 ? '}' : ']');
    }
    return open + "[]" + close;
}

struct DepthCase {
    std::string name;
    std::string text;
    bool accepted;
    int maxDepth = vb::kMaxJsonDepth;
};

void PrintTo(const DepthCase &depthCase, std::ostream *out)
{
    *out << depthCase.name;
}

class JsonDepth : public testing::TestWithParam<DepthCase>
{
};

TEST_P(JsonDepth, IsRefusedOnlyAboveTheLimit)
{
    const auto &c = GetParam();
    const auto parsed = vb::parseUntrusted(c.text, c.maxDepth);
    ASSERT_EQ(parsed.has_value(), c.accepted);
    if (parsed) {
        EXPECT_EQ(*parsed, nlohmann::json::parse(c.text)); // the document itself, nothing dropped
    }
}

const std::string kBrackets(1000, '[');

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDepth,
    testing::Values(
        DepthCase{"arrays_127", arrays(127), true}, DepthCase{"arrays_128", arrays(128), true},
        DepthCase{"arrays_129", arrays(129), false},
        // objects(n) holds n objects around the innermost {}.
        DepthCase{"objects_127", objects(126), true}, DepthCase{"objects_128", objects(127), true},
        DepthCase{"objects_129", objects(128), false}, DepthCase{"alternating_128", alternating(128), true},
        DepthCase{"alternating_129", alternating(129), false},
        DepthCase{"object_around_arrays_129", R"({"a":)" + arrays(128) + "}", false},
        DepthCase{"siblings_each_128", "[" + arrays(127) + "," + arrays(127) + "]", true},
        DepthCase{"100000_levels", R"({"a":)" + arrays(100000) + "}", false},
        DepthCase{"100000_levels_never_closed", std::string(100000, '['), false},
        // Brackets in strings are text.
        DepthCase{"brackets_in_a_string", R"([")" + kBrackets + R"("])", true},
        DepthCase{"brackets_in_a_key", R"({")" + kBrackets + R"(":1})", true},
        DepthCase{"brackets_after_an_escaped_quote", R"([" \")" + kBrackets + R"("])", true},
        DepthCase{"a_string_ending_in_a_backslash_then_128", R"(["\\",)" + arrays(127) + "]", true},
        DepthCase{"a_string_ending_in_a_backslash_then_129", R"(["\\",)" + arrays(128) + "]", false},
        DepthCase{"an_escaped_quote_then_129", R"(["\"",)" + arrays(128) + "]", false},
        DepthCase{"closing_brackets_in_a_string_then_129", R"(["]]]]",)" + arrays(128) + "]", false},
        // Not JSON, whatever the depth.
        DepthCase{"cut_short", R"({"a":)", false}, DepthCase{"empty", "", false},
        DepthCase{"closing_first", "]]]]" + arrays(128), false},
        DepthCase{"mismatched", "[" + arrays(10) + "}", false},
        // The plain parser reads a NUL outside a string as the end of the input.
        DepthCase{"a_nul_after_the_document", std::string("{}\0{\"a\":1}", 10), false},
        DepthCase{"a_nul_in_a_string", std::string("[\"a\0b\"]", 7), false},
        // Scalars have no depth.
        DepthCase{"a_number", "42", true}, DepthCase{"a_string", R"("[[[")", true},
        DepthCase{"null", "null", true},
        // Another limit.
        DepthCase{"limit_1_flat", "[1,2]", true, 1}, DepthCase{"limit_1_nested", "[[]]", false, 1},
        DepthCase{"limit_0_scalar", "true", true, 0}, DepthCase{"limit_0_array", "[]", false, 0}),
    CaseName());

// A token's header is read before its signature is checked.
TEST(UntrustedJwtHeader, DeeperThanTheLimitIsMalformed)
{
    constexpr std::string_view secret = "a-project-secret-of-some-length";
    const std::string payload = vb::jwt::base64url(R"({"role":"anon"})");
    for (const auto &[levels, expected] :
         {std::pair{128, vb::jwt::Failure::BadSignature}, std::pair{129, vb::jwt::Failure::Malformed}}) {
        const std::string header = R"({"alg":"HS256","x":)" + arrays(levels - 1) + "}";
        const std::string token = vb::jwt::base64url(header) + "." + payload + ".c2lnbmF0dXJl";
        EXPECT_EQ(vb::jwt::verify(token, secret, 0).failure, expected) << levels << " levels";
    }
}

TEST(SqlText, RefusesANulInANameOrLiteral)
{
    using namespace std::string_literals;
    EXPECT_THROW(vb::quoteIdentifier("a\0b"s), vb::NulInSqlText);
    EXPECT_THROW(vb::quoteIdentifier("\0"s), vb::NulInSqlText);
    EXPECT_THROW(vb::quoteLiteral("a\0b"s), vb::NulInSqlText);
    EXPECT_EQ(vb::quoteIdentifier(R"(a"b)"), R"("a""b")");
}

} // namespace
