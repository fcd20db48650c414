// Row-level security on delivered changes. Each published table with row security gets a
// generated check function that selects the asked rows as the subscriber's role with its JWT
// claims; one call per table and role answers a whole batch for every subscriber.
#pragma once

#include "db/connection.h"
#include "realtime/catalog.h"
#include "realtime/wal.h"

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vb::realtime {

// Creates the private schema of the check functions afresh (an earlier run's goes).
void prepareCheckSchema(db::Connection &admin);
// Replaces the functions made for `previous` by one for each table of `current` with row
// security and a primary key, and names it in the table's `checkFunction`. Throws
// std::runtime_error("cannot generate the row-level security checks: ...").
void installChecks(db::Connection &admin, const Catalog &previous, Catalog &current);

// The primary key values of the change's new row, as the checks compare them.
std::string rowKeyOf(const TableInfo &table, const WalMessage &change);

// What one batch asks of one table for one role: rows, and the claims of each subscriber
// that wants one of them. Claims texts must outlive the group.
class CheckGroup
{
public:
    CheckGroup(const TableInfo &table, Role role) : m_table(&table), m_role(role) {}
    // Asks whether a subscriber with `claims` may see the row; returns the claims' number,
    // to look the answer up with once the checks have run.
    int add(std::string_view claims, const std::string &rowKey);
    bool sees(int claimsNumber, const std::string &rowKey) const;

private:
    friend class RowSecurityChecks;
    const TableInfo *m_table;
    Role m_role;
    std::unordered_map<std::string_view, int>
        m_claimsNumber; // claims -> 1-based, as the function numbers them
    std::vector<std::string_view> m_claims;
    std::set<std::string> m_rowKeys;
    std::unordered_set<std::string> m_visible; // "<claims number><sep><key...>"
};

// The connection the checks run on, as the API login role (which may become anon or authenticated).
class RowSecurityChecks
{
public:
    explicit RowSecurityChecks(std::string conninfo) : m_conninfo(std::move(conninfo)) {}
    // Throws std::runtime_error when the connection cannot be made.
    void connect();
    void close();
    // Waits until the transactions' rows are visible to a fresh snapshot (or a while has passed).
    void waitUntilVisible(const std::set<std::uint32_t> &xids, const std::atomic<bool> &stopping);
    // Answers the group's questions; what could not be checked nobody sees.
    void run(CheckGroup &group);

private:
    db::Connection *connection(); // reconnects when needed; nullptr when it cannot

    std::string m_conninfo;
    db::Connection m_conn;
};

} // namespace vb::realtime
