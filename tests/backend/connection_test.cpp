// The blocking PostgreSQL connection (db/connection.h) against the fixture's cluster:
// parameters reach the server as they are, results read back whole, and a refusal carries
// the server's own words.
#include "cluster/cluster.h"
#include "db/connection.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using vb::db::Connection;
using vb::db::QueryError;

// Each test gets its own connection, so no prepared statement or failed script carries over to the
// next. superuser() finds the cluster through the environment and opens the connection. exec()
// then sends SQL with or without parameters, and the tests read cells as text or catch the
// QueryError. The last test calls Connection::open directly, because it needs an address where no
// server can be.
Connection superuser()
{
    const char *dataDir = std::getenv("VELLMOOR_TEST_DATA_DIR");
    // getenv returns null for an unset variable, so this throws a readable message before the
    // pointer reaches ClusterOptions.
    if (!dataDir)
        throw std::runtime_error("VELLMOOR_TEST_DATA_DIR is not set: run through ctest");
    return Connection::open(vb::Cluster(vb::ClusterOptions{dataDir}).conninfo());
}

TEST(Connection, BindsParametersAsTheyAre)
{
    const struct {
        std::string value;
        // Counted in characters, not bytes: "naïve ✓" is 7 characters but 10 bytes in UTF-8.
        std::size_t characters;
    } cases[] = {
        {"it's", 4},
        {R"(a\b "c")", 7},
        {"$1", 2},
        {"x'); drop table t; --", 21},
        {"naïve ✓", 7},
        {"", 0},
        {std::string(1 << 20, 'x'), 1 << 20},
    };
    Connection conn = superuser();
    for (const auto &c : cases) {
        // $1 is used twice but bound once. The second cell is the server's own count, so it shows
        // what arrived and not only what came back.
        const auto result = conn.exec("select $1::text, length($1::text)", {c.value});
        EXPECT_EQ(result.value(0, 0), c.value) << c.value.substr(0, 40);
        EXPECT_EQ(result.value(0, 1), std::to_string(c.characters)) << c.value.substr(0, 40);
    }
}

TEST(Connection, ReadsResults)
{
    Connection conn = superuser();
    // Without parameters a script may hold several statements: the last one answers.
    const auto last = conn.exec("select 1; select 'two', null::text");
    // Asserted, not expected, because the cell reads below need this row and both columns.
    ASSERT_EQ(last.rows(), 1);
    ASSERT_EQ(last.columns(), 2);
    EXPECT_EQ(last.value(0, 0), "two");
    EXPECT_TRUE(last.isNull(0, 1));
    EXPECT_FALSE(last.isNull(0, 0));
    EXPECT_EQ(last.scalar(), "two");
    EXPECT_EQ(conn.exec("select 1 where false").scalar(), "") << "no row";
    EXPECT_EQ(conn.exec("").rows(), 0) << "an empty script is no error";
    conn.prepare("answer", "select 42");
    EXPECT_EQ(conn.execPrepared("answer").scalar(), "42");
}

TEST(Connection, RefusalsCarryTheServersMessage)
{
    const struct {
        const char *sql;
        std::vector<std::string> params;
        const char *sqlstate;
        const char *primary;
    } cases[] = {
        {"select 1 / 0", {}, "22012", "division by zero"},
        {"select $1::int", {"seven"}, "22P02", R"(invalid input syntax for type integer: "seven")"},
        {"selec 1", {}, "42601", R"(syntax error at or near "selec")"},
        {"select 1; select * from no_such_table", {}, "42P01", R"(relation "no_such_table" does not exist)"},
    };
    Connection conn = superuser();
    for (const auto &c : cases) {
        try {
            // With no parameters the last case runs as a script: its first select succeeds and the
            // second statement's error is the one thrown.
            conn.exec(c.sql, c.params);
            ADD_FAILURE() << c.sql << " was not refused";
        } catch (const QueryError &error) {
            EXPECT_EQ(error.sqlstate, c.sqlstate) << c.sql;
            EXPECT_EQ(error.primary, c.primary) << c.sql;
            const std::string whole = error.what();
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(whole.rfind(std::string("ERROR:  ") + c.primary, 0), 0u) << whole;
            EXPECT_NE(whole.back(), '\n') << c.sql;
        }
        // The same connection serves every case, so a refusal must leave it usable.
        EXPECT_EQ(conn.exec("select 'still here'").scalar(), "still here") << "after " << c.sql;
    }
}

TEST(Connection, OpenSaysWhyItCannot)
{
    // Nothing listens there, and keeps not listening however long open() tries again.
    for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(200)}) {
        try {
            Connection::open("host=/nonexistent-vellmoor-socket-dir port=5", wait);
            ADD_FAILURE() << "a connection to nowhere opened";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find("/nonexistent-vellmoor-socket-dir"), std::string::npos)
                << error.what();
        }
    }
}

} // namespace
