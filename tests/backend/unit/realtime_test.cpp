// The realtime service's pure parts: wal2json values as hosted Realtime renders them,
// binding filters, and Phoenix frames.
#include "realtime/filter.h"
#include "realtime/phoenix.h"
#include "realtime/wal.h"

#include <gtest/gtest.h>

namespace {

using namespace vb::realtime;

Column column(std::string typname, char category = 'U', std::string elem = {}, char elemCategory = 'U')
{
    Column c;
    c.name = "c";
    c.typname = std::move(typname);
    c.category = category;
    c.elemTypname = std::move(elem);
    c.elemCategory = elemCategory;
    return c;
}

WalValue text(std::string value)
{
    WalValue v;
    v.kind = WalValue::Kind::Text;
    v.text = std::move(value);
    return v;
}

struct ValueCase {
    const char *name;
    Column column;
    const char *wal; // the value's JSON in the wal2json message
    const char *expected;
};

TEST(RealtimeValues, RenderedAsToJsonbRendersThem)
{
    const ValueCase cases[] = {
        {"int8 beyond 2^53 keeps its digits", column("int8"), "9007199254740993", "9007199254740993"},
        {"numeric keeps scale", column("numeric"), "12.50", "12.50"},
        {"numeric beyond double precision", column("numeric"), "123456789012345678901234567890.000000001",
         "123456789012345678901234567890.000000001"},
        {"float NaN stays a string", column("float8"), "\"NaN\"", "\"NaN\""},
        {"text is escaped", column("text"), "\"a \\\"quoted\\\" \\\\ line\\n\"",
         "\"a \\\"quoted\\\" \\\\ line\\n\""},
        {"bool", column("bool"), "true", "true"},
        {"null", column("text"), "null", "null"},
        {"jsonb is embedded", column("jsonb"), "\"{\\\"a\\\": [1, 2.5]}\"", "{\"a\": [1, 2.5]}"},
        {"timestamptz gets T and minutes", column("timestamptz"), "\"2024-05-01 10:00:00.123456+00\"",
         "\"2024-05-01T10:00:00.123456+00:00\""},
        {"timestamptz with a half-hour offset", column("timestamptz"), "\"2024-05-01 10:00:00+05:30\"",
         "\"2024-05-01T10:00:00+05:30\""},
        {"timestamp", column("timestamp"), "\"2024-05-01 10:00:00\"", "\"2024-05-01T10:00:00\""},
        {"infinity stays", column("timestamptz"), "\"infinity\"", "\"infinity\""},
        {"date", column("date"), "\"2024-05-01\"", "\"2024-05-01\""},
        {"uuid", column("uuid"), "\"6f1b2c3d-0000-4000-8000-000000000001\"",
         "\"6f1b2c3d-0000-4000-8000-000000000001\""},
        {"text[] with quoting and NULL", column("_text", 'A', "text", 'S'),
         R"("{a,\"b c\",NULL,\"d\\\"e\"}")", R"(["a","b c",null,"d\"e"])"},
        {"int4[][]", column("_int4", 'A', "int4", 'N'), R"("{{1,2},{3,4}}")", "[[1,2],[3,4]]"},
        {"empty array", column("_int4", 'A', "int4", 'N'), R"("{}")", "[]"},
        {"array with bounds", column("_int4", 'A', "int4", 'N'), R"("[0:1]={5,6}")", "[5,6]"},
        {"bool[]", column("_bool", 'A', "bool", 'B'), R"("{t,f}")", "[true,false]"},
    };
    for (const auto &c : cases) {
        const std::string message =
            std::string(R"({"action":"I","schema":"public","table":"t","columns":[{"name":"c","value":)") +
            c.wal + "}]}";
        const auto parsed = parseWalMessage(message);
        ASSERT_TRUE(parsed) << c.name;
        ASSERT_EQ(parsed->columns.size(), 1u) << c.name;
        EXPECT_EQ(jsonOf(parsed->columns[0].value, &c.column), c.expected) << c.name;
    }
}

TEST(RealtimeValues, MessagesAndTimestamps)
{
    EXPECT_FALSE(parseWalMessage("not json"));
    EXPECT_FALSE(parseWalMessage(R"({"no":"action"})"));
    const auto update = parseWalMessage(
        R"({"action":"U","schema":"s","table":"t","columns":[{"name":"id","value":1}],"identity":[{"name":"id","value":2}]})");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->action, 'U');
    EXPECT_EQ(update->identity.at(0).value.text, "2");
    EXPECT_EQ(update->xid, 0u) << "no xid given";
    // The stream waits for this transaction to be visible before checking row security.
    const auto begin =
        parseWalMessage(R"({"action":"B","xid":4294967295,"timestamp":"2024-05-01 10:00:00+00"})");
    ASSERT_TRUE(begin);
    EXPECT_EQ(begin->xid, 4294967295u);

    EXPECT_EQ(commitTimestamp("2024-05-01 10:00:00.123456+00"), "2024-05-01T10:00:00.123Z");
    EXPECT_EQ(commitTimestamp("2024-05-01 10:00:00.5+00"), "2024-05-01T10:00:00.500Z");
    EXPECT_EQ(commitTimestamp("2024-05-01 10:00:00+00"), "2024-05-01T10:00:00.000Z");
    EXPECT_EQ(formatLsn(0x16B374D848ull), "16/B374D848");
}

struct FilterCase {
    const char *filter;
    Column column;
    WalValue value;
    bool matches;
};

TEST(RealtimeFilters, MatchAsTheColumnTypeCompares)
{
    WalValue null;
    WalValue yes;
    yes.kind = WalValue::Kind::Bool;
    yes.boolean = true;
    const FilterCase cases[] = {
        {"c=eq.5", column("int4"), text("5"), true},
        {"c=eq.5.0", column("numeric"), text("5"), true},
        {"c=eq.5", column("int4"), text("6"), false},
        {"c=neq.5", column("int4"), text("6"), true},
        {"c=lt.10", column("int4"), text("9"), true},
        {"c=lt.10", column("int4"), text("10"), false},
        {"c=lte.10", column("int4"), text("10"), true},
        {"c=gt.9", column("int8"), text("10"), true}, // not as text: "10" < "9"
        {"c=gte.10", column("int8"), text("9"), false},
        {"c=eq.9007199254740993", column("int8"), text("9007199254740992"), false},
        {"c=eq.abc", column("text"), text("abc"), true},
        {"c=eq.ABC", column("text"), text("abc"), false},
        {"c=eq.a.b", column("text"), text("a.b"), true},
        {"c=eq.6F1B2C3D-0000-4000-8000-000000000001", column("uuid"),
         text("6f1b2c3d-0000-4000-8000-000000000001"), true},
        {"c=eq.true", column("bool"), yes, true},
        {"c=eq.f", column("bool"), yes, false},
        {"c=in.(1,2,3)", column("int4"), text("2"), true},
        {"c=in.(1,2,3)", column("int4"), text("4"), false},
        {R"(c=in.(red,"blue, dark"))", column("text"), text("blue, dark"), true},
        {R"(c=in.(red,"blue, dark"))", column("text"), text("blue"), false},
        {"c=eq.5", column("int4"), null, false},
        {"c=neq.5", column("int4"), null, false},
    };
    for (const auto &c : cases) {
        const auto filter = Filter::parse(c.filter);
        ASSERT_TRUE(filter) << c.filter;
        EXPECT_EQ(filter->checkAgainst(c.column), "") << c.filter;
        EXPECT_EQ(filter->matches(c.value, c.column), c.matches) << c.filter << " against " << c.value.text;
    }
}

TEST(RealtimeFilters, RefusedWhenUnreadableOrMistyped)
{
    for (const char *text :
         {"", "c", "c=", "=eq.1", "c=eq", "c=like.x%", "c=in.1,2", "c=in.()", R"x(c=in.("open)x"})
        EXPECT_FALSE(Filter::parse(text)) << text;
    const struct {
        const char *filter;
        Column column;
    } mistyped[] = {{"c=eq.seven", column("int4")},
                    {"c=in.(1,x)", column("int8")},
                    {"c=eq.maybe", column("bool")},
                    {"c=eq.123", column("uuid")}};
    for (const auto &m : mistyped)
        EXPECT_NE(Filter::parse(m.filter)->checkAgainst(m.column), "") << m.filter;
}

TEST(RealtimeFrames, BothVersionsRoundTrip)
{
    const auto v2 = parseFrame(R"(["1","2","realtime:a","phx_join",{"k":1}])", Vsn::V2);
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->joinRef, "1");
    EXPECT_EQ(v2->ref, "2");
    EXPECT_EQ(v2->topic, "realtime:a");
    EXPECT_EQ(v2->event, "phx_join");
    EXPECT_EQ(v2->payload["k"], 1);

    const auto v1 = parseFrame(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":7})", Vsn::V1);
    ASSERT_TRUE(v1);
    EXPECT_FALSE(v1->joinRef);
    EXPECT_EQ(v1->ref, "7");

    for (const char *bad : {"[]", R"([null,null,"t","e"])", R"([null,null,"t","e",[]])",
                            R"([null,null,1,"e",{}])", R"({"topic":"t","event":"e","payload":{}})"})
        EXPECT_FALSE(parseFrame(bad, Vsn::V2)) << bad;
    EXPECT_FALSE(parseFrame(R"(["1","2","t","e",{}])", Vsn::V1));
    EXPECT_FALSE(parseFrame(R"({"topic":"t","event":"e","payload":"x"})", Vsn::V1));

    EXPECT_EQ(encodeFrame(Vsn::V2, std::nullopt, std::string("3"), "realtime:a", "phx_reply", "{}"),
              R"([null,"3","realtime:a","phx_reply",{}])");
    EXPECT_EQ(encodeFrame(Vsn::V1, std::string("1"), std::nullopt, "t\"x", "system", R"({"a":1})"),
              R"({"join_ref":"1","ref":null,"topic":"t\"x","event":"system","payload":{"a":1}})");
}

} // namespace
