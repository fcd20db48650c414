#include "realtime/row_security.h"

#include "common/log.h"
#include "common/sql_text.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vb::realtime {

namespace {

using Clock = std::chrono::steady_clock;

// A commit held back longer than this (a synchronous standby that does not answer) is checked
// anyway, rather than stalling every subscriber behind it.
constexpr auto kVisibilityWait = std::chrono::seconds(5);
constexpr char kKeySeparator = '\x1f';

// Which of the transactions $1 (32-bit ids, as logical decoding names them) a snapshot taken
// now still counts as running. Each id is widened against the snapshot's xmax: a transaction
// that has written its commit record lies within 2^31 of it, below it or (still running) not.
constexpr const char *kRunningQuery = R"(
select x
from pg_catalog.pg_current_snapshot() as s,
     pg_catalog.unnest($1::bigint[]) as x,
     lateral (select pg_catalog.pg_snapshot_xmax(s)::text::numeric as top) as t,
     lateral (select ((x - t.top) % 4294967296 + 4294967296) % 4294967296 as d) as w
where not pg_catalog.pg_visible_in_snapshot(
    (t.top + case when w.d < 2147483648 then w.d else w.d - 4294967296 end)::text::xid8, s))";

std::string checkFunctionName(const TableInfo &table)
{
    return "_realtime." + quoteIdentifier("check_" + std::to_string(table.oid));
}

std::string checkFunctionSql(const TableInfo &table)
{
    std::vector<const Column *> keys;
    for (const auto &c : table.columns)
        if (c.primaryKey)
            keys.push_back(&c);
    std::string params = "p_role text, p_claims text[]", returns = "r_claim integer", selected = "i",
                declared, where;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        params += ", p_k" + n + " text[]";
        returns += ", r_k" + n + " text";
        selected += ", t." + quoteIdentifier(keys[k]->name) + "::text";
        declared += "    k" + n + " " + keys[k]->sqlType;
        declared += "[] := p_k" + n + "::" + keys[k]->sqlType + "[];\n";
    }
    if (keys.size() == 1) {
        where = "t." + quoteIdentifier(keys[0]->name) + " = any(k1)";
    } else {
        std::string columns, arrays;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            columns += (k ? ", t." : "t.") + quoteIdentifier(keys[k]->name);
            arrays += (k ? ", pg_catalog.unnest(k" : "pg_catalog.unnest(k") + std::to_string(k + 1) + ")";
        }
        // Side by side, as unnest(k1, k2) would; that form cannot name its schema.
        where = "(" + columns + ") in (select * from rows from (" + arrays + "))";
    }
    const std::string name = checkFunctionName(table);
    // The loop runs one statement per subscriber's claims. A generic plan is made once per
    // session, where the custom plans PostgreSQL would otherwise pick were made afresh on every
    // turn, half the check's cost with hundreds of subscribers. The keys are cast once, to
    // their own type, so that the generic plan can use the key's index. Columns are always
    // qualified, so a bare name that a column shares means the variable. The role switch
    // inside makes the table's policies apply, since the caller itself is only the API login role.
    return "create function " + name + "(" + params + ") returns table(" + returns +
           ")\nlanguage plpgsql volatile security invoker set plan_cache_mode = force_generic_plan as "
           "$check$\n#variable_conflict use_variable\ndeclare\n" +
           declared +
           "begin\n"
           "    perform pg_catalog.set_config('role', p_role, true);\n"
           "    for i in 1 .. coalesce(pg_catalog.array_length(p_claims, 1), 0) loop\n"
           "        perform pg_catalog.set_config('request.jwt.claims', p_claims[i], true);\n"
           "        return query select " +
           selected + " from " + quoteIdentifier(table.schema) + "." + quoteIdentifier(table.name) +
           " as t where " + where +
           ";\n    end loop;\nend\n$check$;\n"
           "revoke all on function " +
           name + " from public;\ngrant execute on function " + name + " to authenticator;";
}

// A text[] literal of the items, each quoted.
template <typename Items> std::string arrayLiteral(const Items &items)
{
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    return out + "}";
}

// Row keys ("<value><sep><value>...") turned into one list per primary-key column, as the
// check functions take them.
std::vector<std::vector<std::string>> keyColumnsOf(const TableInfo &table, const std::set<std::string> &rows)
{
    std::size_t keyColumns = 0;
    for (const auto &c : table.columns)
        keyColumns += c.primaryKey ? 1 : 0;
    std::vector<std::vector<std::string>> keys(keyColumns);
    for (const auto &rowKey : rows) {
        std::size_t start = 0;
        for (std::size_t k = 0; k < keyColumns; ++k) {
            const auto end = rowKey.find(kKeySeparator, start);
            keys[k].push_back(
                rowKey.substr(start, end == std::string::npos ? std::string::npos : end - start));
            start = end == std::string::npos ? rowKey.size() : end + 1;
        }
    }
    return keys;
}

std::string answerKey(int claimsNumber, const std::string &rowKey)
{
    return std::to_string(claimsNumber) + kKeySeparator + rowKey;
}

} // namespace

void prepareCheckSchema(db::Connection &admin)
{
    // The check functions are ours alone: unreachable through the REST service (it
    // exposes only public) and callable only by the API login role.
    admin.exec("drop schema if exists _realtime cascade");
    admin.exec("create schema _realtime");
    admin.exec("revoke all on schema _realtime from public");
    admin.exec("grant usage on schema _realtime to authenticator");
}

void installChecks(db::Connection &admin, const Catalog &previous, Catalog &current)
{
    std::string sql = "begin;\n";
    for (const auto &[key, table] : previous)
        if (!table.checkFunction.empty())
            sql += "drop function if exists " + table.checkFunction + ";\n";
    for (auto &[key, table] : current) {
        if (!table.rowSecurity || !table.hasPrimaryKey())
            continue;
        table.checkFunction = checkFunctionName(table);
        sql += checkFunctionSql(table) + "\n";
    }
    sql += "commit;";
    try {
        admin.exec(sql);
    } catch (const db::QueryError &error) {
        try {
            admin.exec("rollback");
        } catch (const db::QueryError &) {
            // The connection is gone: so is the transaction.
        }
        throw std::runtime_error(std::string("cannot generate the row-level security checks: ") +
                                 error.what());
    }
}

std::string rowKeyOf(const TableInfo &table, const WalMessage &change)
{
    std::string rowKey;
    bool firstKey = true;
    for (const auto &column : table.columns) {
        if (!column.primaryKey)
            continue;
        const WalValue *value = findValue(change.columns, column.name);
        if (!firstKey)
            rowKey += kKeySeparator;
        firstKey = false;
        if (value)
            rowKey += value->kind == WalValue::Kind::Bool ? (value->boolean ? "true" : "false") : value->text;
    }
    return rowKey;
}

int CheckGroup::add(std::string_view claims, const std::string &rowKey)
{
    auto [it, fresh] = m_claimsNumber.emplace(claims, static_cast<int>(m_claims.size()) + 1);
    if (fresh)
        m_claims.push_back(claims);
    m_rowKeys.insert(rowKey);
    return it->second;
}

bool CheckGroup::sees(int claimsNumber, const std::string &rowKey) const
{
    return m_visible.count(answerKey(claimsNumber, rowKey)) > 0;
}

void RowSecurityChecks::connect()
{
    m_conn = db::Connection::open(m_conninfo);
}

void RowSecurityChecks::close()
{
    m_conn.close();
}

db::Connection *RowSecurityChecks::connection()
{
    if (m_conn.isOk())
        return &m_conn;
    m_conn.close();
    try {
        m_conn = db::Connection::open(m_conninfo);
    } catch (const std::exception &error) {
        log::error("realtime", "cannot connect for row-level security checks: ", error.what());
        return nullptr;
    }
    return &m_conn;
}

// A commit reaches logical decoding once its WAL is flushed, a moment before the committing
// session leaves the list of running transactions (longer while it waits for a synchronous
// standby), and until then no other session sees its rows. A row security check made in that
// moment finds the row missing and would withhold the change from its subscribers for good, so
// the checks wait until a fresh snapshot counts every transaction of the batch as done.
void RowSecurityChecks::waitUntilVisible(const std::set<std::uint32_t> &xids,
                                         const std::atomic<bool> &stopping)
{
    if (xids.empty())
        return;
    std::string list = "{";
    for (const auto xid : xids) {
        if (list.size() > 1)
            list += ',';
        list += std::to_string(xid);
    }
    list += '}';
    const auto deadline = Clock::now() + kVisibilityWait;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        db::Connection *conn = connection();
        if (!conn)
            return; // the checks themselves will find nothing visible and say why
        try {
            if (conn->exec(kRunningQuery, {list}).rows() == 0)
                return;
        } catch (const std::exception &error) {
            log::warning("realtime", "cannot tell whether commits are visible yet: ", error.what());
            return;
        }
        if (stopping)
            return;
        if (Clock::now() >= deadline) {
            log::warning("realtime", "a commit stayed invisible for ", kVisibilityWait.count(),
                         " s after it was decoded; checking row security without it");
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

void RowSecurityChecks::run(CheckGroup &group)
{
    const TableInfo &table = *group.m_table;
    const auto keys = keyColumnsOf(table, group.m_rowKeys);
    // Parameters: role, claims[], then one text[] per key column.
    std::vector<std::string> params{roleName(group.m_role), arrayLiteral(group.m_claims)};
    std::string call = "select * from " + table.checkFunction + "($1, $2";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        params.push_back(arrayLiteral(keys[k]));
        call += ", $" + std::to_string(k + 3);
    }
    call += ")";
    db::Connection *conn = connection();
    if (!conn)
        return; // nobody sees what could not be checked
    try {
        // The function answers "<claims number><sep><key...>".
        const db::PgResult rows = conn->exec(call, params);
        for (int r = 0; r < rows.rows(); ++r) {
            std::string key = rows.value(r, 0);
            for (int c = 1; c < rows.columns(); ++c) {
                key += kKeySeparator;
                key += rows.value(r, c);
            }
            group.m_visible.insert(std::move(key));
        }
    } catch (const std::exception &error) {
        log::error("realtime", "row-level security check on ", table.qualified(), " failed: ", error.what());
    }
}

} // namespace vb::realtime
