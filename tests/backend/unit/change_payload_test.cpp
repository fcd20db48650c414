// The postgres_changes payload of a decoded change: which of record, old_record and columns
// each event carries, what each role may see of them, and values and names that JSON must
// carry whole.
#include "realtime/change_payload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace vb::realtime;
using nlohmann::json;

// Builds small table descriptions and decoded changes by hand, turns them into payload text with
// changeData, and compares that text with the expected JSON. column() and table() describe what
// exists and who may select it; value() and change() describe what happened. The filter test runs
// shownValue and changeData on the same change and requires them to agree on whether a column is
// visible. The last two tests cover hearsOf, which needs only a table and a role, and
// changePayload, which wraps finished data text together with binding ids.
constexpr const char *kCommitted = "2024-05-01T10:00:00.123Z";

Column column(std::string name, std::string typname, bool primaryKey = false, bool anonMaySelect = true)
{
    Column c;
    c.name = std::move(name);
    c.typname = std::move(typname);
    // Reads c.typname and not the parameter, which has been moved from. Every type but text is
    // marked 'N', which fits the int8 and numeric columns used here; a column of any other kind
    // needs its own category.
    c.category = c.typname == "text" ? 'S' : 'N';
    c.primaryKey = primaryKey;
    // Only anon's right is a parameter. The other two roles may select every column built here, so
    // a test that needs less must clear the flag afterwards.
    c.selectable[static_cast<int>(Role::Anon)] = anonMaySelect;
    c.selectable[static_cast<int>(Role::Authenticated)] = true;
    c.selectable[static_cast<int>(Role::ServiceRole)] = true;
    return c;
}

// rowSecurity decides how much of a deleted row is shown: with it the key columns only, without it
// every old column the role may select.
TableInfo table(std::string name, bool rowSecurity, std::vector<Column> columns)
{
    TableInfo t;
    t.schema = "public";
    t.name = std::move(name);
    t.rowSecurity = rowSecurity;
    t.columns = std::move(columns);
    return t;
}

// Column names a JSON writer must escape or pass through as UTF-8.
const TableInfo kOdd =
    table("odd \"table\"", false,
          {column("id", "int8", true), column("say \"hi\"", "text"), column("two words", "text"),
           column("naïve ✓", "text"), column("amount", "numeric"), column("secret", "text", false, false)});
// Two key columns and row security.
const TableInfo kPair =
    table("pair", true, {column("a", "int8", true), column("b", "text", true), column("note", "text")});
// No column is marked as key, which is what brings the "no primary key" error into the payload.
const TableInfo kNoKey = table("log", false, {column("line", "text")});

WalValue value(std::string text)
{
    WalValue v;
    v.kind = WalValue::Kind::Text;
    v.text = std::move(text);
    return v;
}

// A default WalValue stands for SQL null. It differs from a column left out of the change: "two
// words" set to kNull appears as JSON null, while an absent column does not appear in the record.
const WalValue kNull{};
const std::string kLarge(1 << 20, 'x');

// The action is 'I', 'U' or 'D'. columns holds the new row and identity the old one, either whole
// or just its key, so a delete passes empty columns. No table name is set: the one in the payload
// has to come from the TableInfo.
WalMessage change(char action, std::vector<WalColumn> columns, std::vector<WalColumn> identity = {})
{
    WalMessage m;
    m.action = action;
    m.schema = "public";
    m.columns = std::move(columns);
    m.identity = std::move(identity);
    return m;
}

struct PayloadCase {
    const char *name;
    const TableInfo *table;
    WalMessage change;
    Role role;
    // Handed to changeData as a verdict already reached, not worked out from the table: anon may
    // select every column of kPair, yet the row with true gets empty records and the 401. The
    // column list is still sent.
    bool unauthorized;
    json expected;                  // schema, table and commit_timestamp are added below
    // Needed because parsed numbers lose their spelling: 12.50 and 12.5 are equal as JSON values,
    // so only a text search can tell that the final zero survived.
    const char *verbatim = nullptr; // a piece the text must hold as written
};

TEST(RealtimeChangePayload, CarriesWhatEachEventAndRoleMaySee)
{
    // In table order, since JSON arrays compare element by element.
    const json oddColumns = json::array({{{"name", "id"}, {"type", "int8"}},
                                         {{"name", "say \"hi\""}, {"type", "text"}},
                                         {{"name", "two words"}, {"type", "text"}},
                                         {{"name", "naïve ✓"}, {"type", "text"}},
                                         {{"name", "amount"}, {"type", "numeric"}},
                                         {{"name", "secret"}, {"type", "text"}}});
    json anonColumns = oddColumns;
    // Index 5 is "secret", the last of the six columns and the only one anon may not select. A
    // column added before it in kOdd shifts this index.
    anonColumns.erase(5);
    const json pairColumns = json::array({{{"name", "a"}, {"type", "int8"}},
                                          {{"name", "b"}, {"type", "text"}},
                                          {{"name", "note"}, {"type", "text"}}});
    const std::vector<WalColumn> oddRow = {
        {"id", value("1")},         {"say \"hi\"", value("a \"quoted\" word")},
        {"two words", kNull},       {"naïve ✓", value("café ✓")},
        {"amount", value("12.50")}, {"secret", value("s")}};
    // The values arrive as text but leave typed: int8 and numeric become bare numbers, text
    // becomes strings, and null stays null.
    const json oddRecord = {{"id", 1},
                            {"say \"hi\"", "a \"quoted\" word"},
                            {"two words", nullptr},
                            {"naïve ✓", "café ✓"},
                            {"amount", 12.5},
                            {"secret", "s"}};
    json anonRecord = oddRecord;
    anonRecord.erase("secret");

    // In the TOAST case the new row has only the id, so "two words" is filled from the old row and
    // shows up in both records. The key 9007199254740993 is 2^53 + 1, which a double cannot hold,
    // so it would come out changed if it passed through one. An insert has no old_record and a
    // delete has no record: the comparison is of whole objects, so an extra key fails the case
    // just as a missing one does.
    const PayloadCase cases[] = {
        {"an insert has the record only, every odd name intact",
         &kOdd,
         change('I', oddRow),
         Role::ServiceRole,
         false,
         {{"type", "INSERT"}, {"columns", oddColumns}, {"record", oddRecord}, {"errors", nullptr}},
         R"("amount":12.50)"},
        {"a role sees only the columns it may select",
         &kOdd,
         change('I', oddRow),
         Role::Anon,
         false,
         {{"type", "INSERT"}, {"columns", anonColumns}, {"record", anonRecord}, {"errors", nullptr}}},
        {"an update has the record and the old key",
         &kOdd,
         change('U', oddRow, {{"id", value("1")}}),
         Role::Authenticated,
         false,
         {{"type", "UPDATE"},
          {"columns", oddColumns},
          {"record", oddRecord},
          {"old_record", {{"id", 1}}},
          {"errors", nullptr}}},
        {"an unchanged TOAST value is taken from the old row",
         &kOdd,
         change('U', {{"id", value("2")}}, {{"id", value("2")}, {"two words", value(kLarge)}}),
         Role::ServiceRole,
         false,
         {{"type", "UPDATE"},
          {"columns", oddColumns},
          {"record", {{"id", 2}, {"two words", kLarge}}},
          {"old_record", {{"id", 2}, {"two words", kLarge}}},
          {"errors", nullptr}}},
        {"a delete has the old record only",
         &kOdd,
         change('D', {}, {{"id", value("3")}, {"amount", value("0.10")}}),
         Role::ServiceRole,
         false,
         {{"type", "DELETE"},
          {"columns", oddColumns},
          {"old_record", {{"id", 3}, {"amount", 0.1}}},
          {"errors", nullptr}},
         R"("amount":0.10)"},
        {"two key columns: an update with the whole old row",
         &kPair,
         change('U', {{"a", value("9007199254740993")}, {"b", value("k")}, {"note", value("new")}},
                {{"a", value("9007199254740993")}, {"b", value("k")}, {"note", value("old")}}),
         Role::Authenticated,
         false,
         {{"type", "UPDATE"},
          {"columns", pairColumns},
          {"record", {{"a", 9007199254740993ll}, {"b", "k"}, {"note", "new"}}},
          {"old_record", {{"a", 9007199254740993ll}, {"b", "k"}, {"note", "old"}}},
          {"errors", nullptr}},
         R"("a":9007199254740993)"},
        {"with row security a delete shows only the key columns",
         &kPair,
         change('D', {}, {{"a", value("4")}, {"b", value("k")}, {"note", value("private")}}),
         Role::Authenticated,
         false,
         {{"type", "DELETE"},
          {"columns", pairColumns},
          {"old_record", {{"a", 4}, {"b", "k"}}},
          {"errors", nullptr}}},
        {"a role that cannot read the key gets no row and a 401",
         &kPair,
         change('U', {{"a", value("5")}, {"b", value("k")}, {"note", value("n")}},
                {{"a", value("5")}, {"b", value("k")}}),
         Role::Anon,
         true,
         {{"type", "UPDATE"},
          {"columns", pairColumns},
          {"record", json::object()},
          {"old_record", json::object()},
          {"errors", {"Error 401: Unauthorized"}}}},
        {"a delete shows a role only the old columns it may select",
         &kOdd,
         change('D', {}, {{"id", value("7")}, {"secret", value("s")}}),
         Role::Anon,
         false,
         {{"type", "DELETE"}, {"columns", anonColumns}, {"old_record", {{"id", 7}}}, {"errors", nullptr}}},
        {"a table without a primary key says so",
         &kNoKey,
         change('I', {{"line", value("l")}}),
         Role::ServiceRole,
         false,
         {{"type", "INSERT"},
          {"columns", {{{"name", "line"}, {"type", "text"}}}},
          {"record", {{"line", "l"}}},
          {"errors", {"Error 400: Bad Request, no primary key"}}}},
        {"a large number keeps every digit",
         &kOdd,
         change('I', {{"id", value("6")}, {"amount", value("123456789012345678901234567890.000000001")}}),
         Role::ServiceRole,
         false,
         {{"type", "INSERT"},
          {"columns", oddColumns},
          {"record", {{"id", 6}, {"amount", json::parse("123456789012345678901234567890.000000001")}}},
          {"errors", nullptr}},
         R"("amount":123456789012345678901234567890.000000001)"},
    };
    for (const auto &c : cases) {
        // The role filters columns and values, while the table supplies the names, types and key.
        const std::string text = changeData(c.change, *c.table, kCommitted, c.role, c.unauthorized);
        json expected = c.expected;
        expected["schema"] = "public";
        expected["table"] = c.table->name;
        expected["commit_timestamp"] = kCommitted;
        // Checked before parsing so that invalid text is reported with the case's name; parse
        // would throw without it.
        ASSERT_TRUE(json::accept(text)) << c.name;
        // Compared as values (key order aside); a failure shows the start of each, not megabytes.
        const json got = json::parse(text);
        // Fractional numbers are compared as doubles, so digits lost beyond that precision would
        // go unnoticed here.
        EXPECT_TRUE(got == expected) << c.name << "\n got: " << got.dump().substr(0, 2000)
                                     << "\n expected: " << expected.dump().substr(0, 2000);
        // Looks at the raw text, where the 30 digits before the point and the nine after it must
        // all be present.
        if (c.verbatim) {
            EXPECT_NE(text.find(c.verbatim), std::string::npos) << c.name << ": " << text.substr(0, 2000);
        }
    }
}

// A binding's filter is matched against shownValue: what it finds must be what the frame shows.
TEST(RealtimeChangePayload, FiltersSeeOnlyWhatTheFrameShows)
{
    const struct {
        const char *name;
        const TableInfo *table;
        WalMessage change;
        Role role;
        const char *column;
        // The text as it stands in the change, so "2.00" keeps its zeros.
        const char *shown; // nullptr: nothing, so no filter on the column matches
    } cases[] = {
        {"an insert shows the new row", &kOdd, change('I', {{"id", value("1")}, {"amount", value("2.00")}}),
         Role::Anon, "amount", "2.00"},
        {"not a column the role may not select", &kOdd,
         change('I', {{"id", value("1")}, {"secret", value("s")}}), Role::Anon, "secret", nullptr},
        {"an update shows an unchanged TOAST value from the old row", &kOdd,
         change('U', {{"id", value("2")}}, {{"id", value("2")}, {"two words", value("long")}}),
         Role::Authenticated, "two words", "long"},
        {"a delete without row security shows the old row", &kOdd,
         change('D', {}, {{"id", value("3")}, {"amount", value("0.10")}}), Role::Authenticated, "amount",
         "0.10"},
        {"nor in a delete a column the role may not select", &kOdd,
         change('D', {}, {{"id", value("3")}, {"secret", value("s")}}), Role::Anon, "secret", nullptr},
        {"a delete with row security shows its key", &kPair,
         change('D', {}, {{"a", value("4")}, {"b", value("k")}, {"note", value("private")}}),
         Role::Authenticated, "b", "k"},
        {"and nothing else of the old row", &kPair,
         change('D', {}, {{"a", value("4")}, {"b", value("k")}, {"note", value("private")}}),
         Role::Authenticated, "note", nullptr},
        {"even to the service role", &kPair,
         change('D', {}, {{"a", value("4")}, {"b", value("k")}, {"note", value("private")}}),
         Role::ServiceRole, "note", nullptr},
        {"an update with row security shows the new row", &kPair,
         change('U', {{"a", value("5")}, {"b", value("k")}, {"note", value("new")}},
                {{"a", value("5")}, {"b", value("k")}, {"note", value("old")}}),
         Role::Authenticated, "note", "new"},
    };
    for (const auto &c : cases) {
        // Found by name in the case's own table. A misspelt column stops the test here, before the
        // pointer is used below.
        const Column *target = c.table->column(c.column);
        ASSERT_NE(target, nullptr) << c.name;
        // Null means the role is shown nothing. For an update this looks in the new row first and
        // falls back to the old one: "note" gives "new", while the missing "two words" gives
        // "long".
        const WalValue *shown = shownValue(c.change, *c.table, *target, c.role);
        // Both sides turn a null into the same placeholder, so one comparison covers a wrong text
        // and a wrong absence. No row may use that placeholder as a real value.
        EXPECT_EQ(shown ? shown->text : "(nothing)", c.shown ? c.shown : "(nothing)") << c.name;
        // The frame carries the column exactly when a filter may see it.
        const json data = json::parse(changeData(c.change, *c.table, kCommitted, c.role, false));
        // A delete carries its row under old_record, the other actions under record. at() throws
        // if the expected key is missing, which fails the test too.
        const json &row = data.at(c.change.action == 'D' ? "old_record" : "record");
        EXPECT_EQ(row.contains(c.column), c.shown != nullptr) << c.name << ": " << row.dump();
    }
}

TEST(RealtimeChangePayload, OnlyARoleThatMaySelectSomethingHearsOfATable)
{
    // Anon may select nothing of it, authenticated the note but not the key.
    Column key = column("id", "int8", true, false);
    // column() always grants authenticated, so the right is taken away here, before the column is
    // copied into the table.
    key.selectable[static_cast<int>(Role::Authenticated)] = false;
    // The service role keeps its rights on both columns, but no case below asks about it.
    const TableInfo closed = table("closed", true, {key, column("note", "text", false, false)});
    const struct {
        const char *name;
        const TableInfo *table;
        Role role;
        bool hears;
    } cases[] = {
        {"a role that may select every column", &kPair, Role::Anon, true},
        {"a role that may select some columns only", &kOdd, Role::Anon, true},
        {"a role that may select none", &closed, Role::Anon, false},
        {"a role that may select a column but not the key", &closed, Role::Authenticated, true},
    };
    // One selectable column is enough, and it need not be the key: authenticated hears of "closed"
    // through "note" alone, and anon hears of kOdd despite "secret".
    for (const auto &c : cases)
        EXPECT_EQ(hearsOf(*c.table, c.role), c.hears) << c.name;
}

TEST(RealtimeChangePayload, NamesTheChannelsBindings)
{
    const std::string data = R"({"type":"INSERT"})";
    // 4294967295 is the largest unsigned 32-bit number; an id passed through a signed 32-bit type
    // would come out as -1.
    EXPECT_EQ(json::parse(changePayload({7, 4294967295u}, data)),
              json({{"ids", {7, 4294967295u}}, {"data", {{"type", "INSERT"}}}}));
    // Compared as text, unlike the check above: ids come first, no spaces are added, and the data
    // goes in exactly as given.
    EXPECT_EQ(changePayload({3}, data), R"({"ids":[3],"data":{"type":"INSERT"}})");
}

} // namespace
