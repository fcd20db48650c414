#include "realtime/stream.h"

#include "common/sql_text.h"
#include "http/server.h"
#include "realtime/catalog_reader.h"
#include "realtime/change_payload.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace vb::realtime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStatusInterval = std::chrono::seconds(10);
constexpr auto kCatalogPollInterval = std::chrono::seconds(1);
// A commit held back longer than this (a synchronous standby that does not answer) is checked
// anyway, rather than stalling every subscriber behind it.
constexpr auto kVisibilityWait = std::chrono::seconds(5);
constexpr char kKeySeparator = '\x1f';
// Microseconds between the Unix epoch and PostgreSQL's (2000-01-01).
constexpr std::int64_t kPostgresEpochMicros = 946'684'800'000'000;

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

// wal2json's table lists take "schema.table" with its own characters escaped.
std::string wal2jsonName(const std::string &name)
{
    std::string out;
    for (char c : name) {
        if (std::strchr(" ',.*\\", c))
            out += '\\';
        out += c;
    }
    return out;
}

std::uint64_t readUint64(const char *p)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(p[i]);
    return value;
}

void writeUint64(char *p, std::uint64_t value)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
}

unsigned actionBit(char action)
{
    return action == 'I' ? kInsert : action == 'U' ? kUpdate : kDelete;
}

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
        declared +=
            "    k" + n + " " + keys[k]->sqlType + "[] := p_k" + n + "::" + keys[k]->sqlType + "[];\n";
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

} // namespace

ChangeStream::ChangeStream(StreamConfig config, Registry &registry)
    : m_config(std::move(config)), m_registry(registry)
{
}

ChangeStream::~ChangeStream()
{
    stop();
}

void ChangeStream::start()
{
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0)
        throw std::runtime_error("eventfd failed");
    connectAdmin();
    // The check functions are ours alone: unreachable through the REST service (it
    // exposes only public) and callable only by the API login role.
    m_admin.exec("drop schema if exists _realtime cascade");
    m_admin.exec("create schema _realtime");
    m_admin.exec("revoke all on schema _realtime from public");
    m_admin.exec("grant usage on schema _realtime to authenticator");
    // A slot left by an earlier run holds WAL for nobody: its clients refetch on rejoin.
    m_admin.exec("select pg_drop_replication_slot(slot_name) from pg_replication_slots "
                 "where slot_name = $1 and not active",
                 {m_config.slot});
    refreshCatalog();
    m_check = db::Connection::open(m_config.checkConninfo);

    m_repl = db::Connection::open(m_config.replicationConninfo);
    try {
        m_repl.exec("CREATE_REPLICATION_SLOT " + m_config.slot + " LOGICAL wal2json (SNAPSHOT 'nothing')");
    } catch (const db::QueryError &error) {
        throw std::runtime_error(std::string("cannot create the replication slot: ") + error.what());
    }
    m_repl.close();
    connectReplication();
    m_thread = std::thread([this] { run(); });
}

void ChangeStream::stop()
{
    if (m_thread.joinable()) {
        m_stopping = true;
        wake();
        m_thread.join();
    }
    closeReplication();
    m_check.close();
    m_admin.close();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_wakeFd = -1;
    std::lock_guard lock(m_requestsMutex);
    m_requests.clear();
}

void ChangeStream::subscribe(SubscribeRequest request, SubscribeDone done)
{
    {
        std::lock_guard lock(m_requestsMutex);
        m_requests.emplace_back(std::move(request), std::move(done));
    }
    wake();
}

void ChangeStream::wake()
{
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!write(m_wakeFd, &one, sizeof one);
}

void ChangeStream::connectReplication()
{
    std::string tables;
    for (const auto &name : m_streamedTables) {
        const auto &table = m_catalog.at(name);
        if (!tables.empty())
            tables += ',';
        tables += wal2jsonName(table.schema) + "." + wal2jsonName(table.name);
    }
    // An empty allow-list would mean every table: exclude them all instead.
    const std::string selection =
        tables.empty() ? R"("filter-tables" '*.*')" : "\"add-tables\" " + quoteLiteral(tables);
    const std::string command =
        "START_REPLICATION SLOT " + m_config.slot + " LOGICAL " + formatLsn(m_confirmed) +
        R"( ("format-version" '2', "include-timestamp" '1', "include-xids" '1', "include-types" '0', )" +
        selection + ")";
    for (int attempt = 0;; ++attempt) {
        m_repl = db::Connection::open(m_config.replicationConninfo);
        try {
            m_repl.startCopyBoth(command);
            break;
        } catch (const db::QueryError &error) {
            const std::string message = error.what();
            closeReplication();
            // The walsender of a connection just closed may hold the slot for a moment.
            if (attempt < 50 && message.find("is active") != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            throw std::runtime_error("cannot start replication: " + message);
        }
    }
    m_open.reset();
    m_idleWalEnd.reset();
    m_lastStatus = Clock::now();
}

void ChangeStream::closeReplication()
{
    m_repl.close();
    m_open.reset();
    m_batch.clear();
}

void ChangeStream::run()
{
    m_lastCatalogPoll = Clock::now();
    while (!m_stopping) {
        if (!m_repl) {
            if (Clock::now() < m_nextConnectAttempt) {
                pollfd wakeOnly{m_wakeFd, POLLIN, 0};
                poll(&wakeOnly, 1, 200);
                handleRequests();
                continue;
            }
            try {
                if (!m_admin.isOk())
                    connectAdmin();
                refreshCatalog();
                if (!m_repl)
                    connectReplication();
                if (m_reportedDisconnect)
                    std::cerr << "realtime: change stream resumed" << std::endl;
                m_reportedDisconnect = false;
            } catch (const std::exception &error) {
                if (!m_reportedDisconnect)
                    std::cerr << "realtime: change stream unavailable, retrying: " << error.what()
                              << std::endl;
                m_reportedDisconnect = true;
                m_nextConnectAttempt = Clock::now() + std::chrono::milliseconds(500);
                continue;
            }
        }

        pollfd fds[2] = {{m_repl.socket(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        poll(fds, 2, 1000);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!read(m_wakeFd, &count, sizeof count);
        }
        if (m_stopping)
            break;
        if (!readAvailable()) {
            std::cerr << "realtime: change stream lost: " << m_repl.error() << std::endl;
            closeReplication();
            m_reportedDisconnect = true;
            m_nextConnectAttempt = Clock::now() + std::chrono::milliseconds(200);
            continue;
        }
        // Everything that had arrived is one batch: checks and delivery, then the confirmation.
        if (!m_batch.empty())
            processBatch();
        if (!m_open && m_batch.empty() && m_idleWalEnd && *m_idleWalEnd > m_confirmed) {
            // Nothing in flight: confirming the server's position lets it finish a shutdown checkpoint.
            m_confirmed = *m_idleWalEnd;
            sendStatus(m_confirmed);
        } else if (m_replyRequested || Clock::now() - m_lastStatus > kStatusInterval) {
            sendStatus(m_confirmed);
        }
        m_idleWalEnd.reset();
        m_replyRequested = false;
        handleRequests();
        if (m_repl && Clock::now() - m_lastCatalogPoll > kCatalogPollInterval) {
            try {
                refreshCatalog();
            } catch (const std::exception &error) {
                std::cerr << "realtime: cannot read the publication: " << error.what() << std::endl;
                closeReplication();
            }
        }
    }
    // Confirm what was delivered so the next run's slot (and a fast shutdown) need not wait.
    if (m_repl && !m_open)
        sendStatus(m_confirmed);
}

bool ChangeStream::readAvailable()
{
    return m_repl.readCopyData([this](std::string_view message) {
        handleCopyData(message.data(), static_cast<int>(message.size()));
    });
}

void ChangeStream::handleCopyData(const char *data, int length)
{
    if (length >= 18 && data[0] == 'k') {
        m_idleWalEnd = readUint64(data + 1);
        if (data[17])
            m_replyRequested = true;
        return;
    }
    if (length < 25 || data[0] != 'w')
        return;
    const std::uint64_t start = readUint64(data + 1);
    const auto message = parseWalMessage(std::string_view(data + 25, static_cast<std::size_t>(length - 25)));
    if (!message)
        return;
    switch (message->action) {
    case 'B':
        m_open.emplace();
        m_open->xid = message->xid;
        m_open->timestamp = message->timestamp;
        break;
    case 'I':
    case 'U':
    case 'D':
        if (m_open)
            m_open->changes.push_back(std::move(*message));
        break;
    case 'C':
        if (!m_open)
            break;
        m_open->commitLsn = start;
        if (!message->timestamp.empty())
            m_open->timestamp = message->timestamp;
        // After a crash the slot may replay what was already delivered.
        if (start > m_confirmed || m_open->changes.empty())
            m_batch.push_back(std::move(*m_open));
        m_open.reset();
        break;
    default:
        break;
    }
}

void ChangeStream::sendStatus(std::uint64_t lsn)
{
    if (!m_repl)
        return;
    char message[34];
    message[0] = 'r';
    writeUint64(message + 1, lsn);
    writeUint64(message + 9, lsn);
    writeUint64(message + 17, lsn);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    writeUint64(message + 25, static_cast<std::uint64_t>(now - kPostgresEpochMicros));
    message[33] = 0;
    m_repl.sendCopyData(std::string_view(message, sizeof message));
    m_lastStatus = Clock::now();
}

void ChangeStream::handleRequests()
{
    std::deque<std::pair<SubscribeRequest, SubscribeDone>> requests;
    {
        std::lock_guard lock(m_requestsMutex);
        requests.swap(m_requests);
    }
    if (requests.empty())
        return;
    // Whatever committed before this point is older than the subscriptions being answered.
    std::uint64_t fromLsn = ~std::uint64_t{0};
    try {
        fromLsn = std::stoull(m_admin.exec("select (pg_current_wal_insert_lsn() - '0/0')::text").scalar());
    } catch (const std::exception &error) {
        std::cerr << "realtime: cannot read the WAL position: " << error.what() << std::endl;
    }
    for (auto &[request, done] : requests) {
        const std::string key = request.schema + "." + request.table;
        std::string failure;
        try {
            // A table published a moment ago is not in the stream yet: look again.
            if (!m_catalog.count(key) || !m_streamedTables.count(key))
                refreshCatalog();
        } catch (const std::exception &error) {
            failure = error.what();
        }
        const auto it = m_catalog.find(key);
        if (failure.empty() && (it == m_catalog.end() || !m_streamedTables.count(key)))
            failure = "table is not in publication supabase_realtime";
        if (failure.empty() && request.filter) {
            const Column *column = it->second.column(request.filter->column);
            if (!column || !column->selectable[static_cast<int>(request.role)])
                failure = "invalid column for filter " + request.filter->column;
            else
                failure = request.filter->checkAgainst(*column);
        }
        if (failure.empty() && fromLsn == ~std::uint64_t{0})
            failure = "the change stream is not available";
        done(failure, fromLsn);
    }
}

void ChangeStream::connectAdmin()
{
    m_admin.close();
    m_admin = db::Connection::open(m_config.adminConninfo);
    m_admin.exec("set client_min_messages = warning");
    prepareCatalogQueries(m_admin);
    m_catalogPrint.clear();
}

void ChangeStream::refreshCatalog()
{
    m_lastCatalogPoll = Clock::now();
    std::string print = catalogFingerprint(m_admin);
    if (print == m_catalogPrint && m_catalogRead)
        return;
    m_catalogRead = true;
    Catalog catalog = readCatalog(m_admin);
    Catalog previous = std::move(m_catalog);
    m_catalog = std::move(catalog);
    m_catalogPrint = std::move(print);
    generateChecks(previous);

    std::set<std::string> tables;
    for (const auto &[key, table] : m_catalog)
        tables.insert(key);
    if (tables != m_streamedTables) {
        m_streamedTables = std::move(tables);
        // wal2json reads no publication: a new table list means a new stream, resumed
        // after the last delivered commit.
        if (m_repl) {
            if (!m_batch.empty())
                processBatch();
            closeReplication();
            connectReplication();
        }
    }
}

void ChangeStream::generateChecks(const Catalog &previous)
{
    std::string sql = "begin;\n";
    for (const auto &[key, table] : previous)
        if (!table.checkFunction.empty())
            sql += "drop function if exists " + table.checkFunction + ";\n";
    for (auto &[key, table] : m_catalog) {
        if (!table.rowSecurity || !table.hasPrimaryKey())
            continue;
        table.checkFunction = checkFunctionName(table);
        sql += checkFunctionSql(table) + "\n";
    }
    sql += "commit;";
    try {
        m_admin.exec(sql);
    } catch (const db::QueryError &error) {
        try {
            m_admin.exec("rollback");
        } catch (const db::QueryError &) {
        }
        m_catalogRead = false; // try again on the next poll
        throw std::runtime_error(std::string("cannot generate the row-level security checks: ") +
                                 error.what());
    }
}

db::Connection *ChangeStream::checkConnection()
{
    if (m_check.isOk())
        return &m_check;
    m_check.close();
    try {
        m_check = db::Connection::open(m_config.checkConninfo);
    } catch (const std::exception &error) {
        std::cerr << "realtime: cannot connect for row-level security checks: " << error.what() << std::endl;
        return nullptr;
    }
    return &m_check;
}

std::unordered_set<std::string> ChangeStream::visibleRows(const TableInfo &table, Role role,
                                                          const std::vector<std::string_view> &claims,
                                                          const std::vector<std::vector<std::string>> &keys)
{
    // Parameters: role, claims[], then one text[] per key column.
    std::vector<std::string> params{roleName(role)};
    auto arrayLiteral = [](const auto &items) {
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
    };
    params.push_back(arrayLiteral(claims));
    std::string call = "select * from " + table.checkFunction + "($1, $2";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        params.push_back(arrayLiteral(keys[k]));
        call += ", $" + std::to_string(k + 3);
    }
    call += ")";
    std::unordered_set<std::string> visible;
    db::Connection *conn = checkConnection();
    if (!conn)
        return visible; // nobody sees what could not be checked
    try {
        const db::PgResult rows = conn->exec(call, params);
        for (int r = 0; r < rows.rows(); ++r) {
            std::string key = rows.value(r, 0);
            for (int c = 1; c < rows.columns(); ++c) {
                key += kKeySeparator;
                key += rows.value(r, c);
            }
            visible.insert(std::move(key));
        }
    } catch (const std::exception &error) {
        std::cerr << "realtime: row-level security check on " << table.qualified()
                  << " failed: " << error.what() << std::endl;
    }
    return visible;
}

namespace {

// Row keys ("<value><sep><value>...") turned into one list per primary-key column, as the
// check functions take them.
template <typename Rows>
std::vector<std::vector<std::string>> keyColumnsOf(const TableInfo &table, const Rows &rows)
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

} // namespace

// A commit reaches logical decoding once its WAL is flushed, a moment before the committing
// session leaves the list of running transactions (longer while it waits for a synchronous
// standby), and until then no other session sees its rows. A row security check made in that
// moment finds the row missing and would withhold the change from its subscribers for good, so
// the checks wait until a fresh snapshot counts every transaction of the batch as done.
void ChangeStream::waitUntilVisible(const std::set<std::uint32_t> &xids)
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
        db::Connection *conn = checkConnection();
        if (!conn)
            return; // the checks themselves will find nothing visible and say why
        try {
            if (conn->exec(kRunningQuery, {list}).rows() == 0)
                return;
        } catch (const std::exception &error) {
            std::cerr << "realtime: cannot tell whether commits are visible yet: " << error.what()
                      << std::endl;
            return;
        }
        if (m_stopping)
            return;
        if (Clock::now() >= deadline) {
            std::cerr << "realtime: a commit stayed invisible for " << kVisibilityWait.count()
                      << " s after it was decoded; checking row security without it" << std::endl;
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

void ChangeStream::processBatch()
{
    std::vector<Transaction> batch = std::move(m_batch);
    m_batch.clear();

    // Subscribers of each touched table, read once for the batch.
    std::map<std::string, std::vector<SubscriptionPtr>> subscribers;
    bool anyone = false;
    for (const auto &txn : batch) {
        for (const auto &change : txn.changes) {
            const std::string key = change.schema + "." + change.table;
            if (!subscribers.count(key)) {
                subscribers[key] = m_registry.forTable(key);
                anyone = anyone || !subscribers[key].empty();
            }
        }
    }
    if (anyone) {
        // Row security or columns may have changed since the last poll: never send on a stale view.
        try {
            refreshCatalog();
        } catch (const std::exception &error) {
            std::cerr << "realtime: cannot read the publication: " << error.what() << std::endl;
        }
    }

    // Hundreds of subscribers make as many candidates per change: they point into the batch
    // and into `subscribers`, which outlive them, rather than copy.
    struct Candidate {
        const WalMessage *change;
        const TableInfo *table;
        const Subscription *subscription;
        std::string rowKey;  // primary key values, when a check is needed
        int checkGroup = -1; // index into `groups`
        int claimIndex = 0;  // 1-based, as the check function numbers them
        bool unauthorized = false;
    };
    struct CheckGroup {
        const TableInfo *table;
        Role role;
        std::unordered_map<std::string_view, int> claims; // subscription claims -> 1-based index
        std::vector<std::string_view> claimList;
        std::set<std::string> rowKeys;
        std::unordered_set<std::string> visible;
    };
    std::vector<Candidate> candidates;
    std::vector<CheckGroup> groups;
    std::map<std::pair<std::uint32_t, Role>, int> groupIndex;
    std::set<std::uint32_t> checkedXids; // transactions whose rows the checks must see

    for (const auto &txn : batch) {
        for (const auto &change : txn.changes) {
            const auto tableIt = m_catalog.find(change.schema + "." + change.table);
            if (tableIt == m_catalog.end())
                continue;
            const TableInfo &table = tableIt->second;
            const auto &subs = subscribers[change.schema + "." + change.table];
            for (const auto &sub : subs) {
                if (txn.commitLsn <= sub->fromLsn || !(sub->events & actionBit(change.action)))
                    continue;
                if (sub->filter) {
                    const Column *column = table.column(sub->filter->column);
                    // Deletes carry only the replica identity: a filter on another column never matches.
                    const WalValue *value = findValue(change.action == 'D' ? change.identity : change.columns,
                                                      sub->filter->column);
                    if (!value && change.action == 'U')
                        value = findValue(change.identity, sub->filter->column); // unchanged TOAST value
                    if (!column || !value || !sub->filter->matches(*value, *column))
                        continue;
                }
                Candidate candidate{&change, &table, sub.get(), {}, -1, 0, false};
                const bool bypass = sub->role == Role::ServiceRole;
                if (table.rowSecurity && change.action != 'D' && !bypass) {
                    if (!table.hasPrimaryKey() || !table.primaryKeySelectable(sub->role)) {
                        candidate.unauthorized = true; // sent with an error and no row
                    } else {
                        bool firstKey = true;
                        for (const auto &column : table.columns) {
                            if (!column.primaryKey)
                                continue;
                            const WalValue *value = findValue(change.columns, column.name);
                            if (!firstKey)
                                candidate.rowKey += kKeySeparator;
                            firstKey = false;
                            if (value)
                                candidate.rowKey += value->kind == WalValue::Kind::Bool
                                                        ? (value->boolean ? "true" : "false")
                                                        : value->text;
                        }
                        const auto groupKey = std::make_pair(table.oid, sub->role);
                        auto [git, fresh] = groupIndex.emplace(groupKey, static_cast<int>(groups.size()));
                        if (fresh)
                            groups.push_back(CheckGroup{&table, sub->role, {}, {}, {}, {}});
                        CheckGroup &group = groups[static_cast<std::size_t>(git->second)];
                        auto [cit, newClaims] =
                            group.claims.emplace(sub->claims, static_cast<int>(group.claimList.size()) + 1);
                        if (newClaims)
                            group.claimList.push_back(sub->claims);
                        group.rowKeys.insert(candidate.rowKey);
                        candidate.checkGroup = git->second;
                        candidate.claimIndex = cit->second;
                        if (txn.xid)
                            checkedXids.insert(txn.xid);
                    }
                }
                candidates.push_back(std::move(candidate));
            }
        }
    }

    waitUntilVisible(checkedXids);
    // One call per table and role for the whole batch.
    for (auto &group : groups) {
        // The function answers "<claim index><sep><key...>".
        group.visible =
            visibleRows(*group.table, group.role, group.claimList, keyColumnsOf(*group.table, group.rowKeys));
    }

    // Frames in commit order; one message per change and channel, naming its matching bindings.
    std::size_t i = 0;
    std::uint64_t lastLsn = m_confirmed;
    for (const auto &txn : batch) {
        const std::string timestamp = commitTimestamp(txn.timestamp);
        for (const auto &change : txn.changes) {
            // The visible candidates, by channel in order of the channel's first one.
            std::unordered_map<std::uint64_t, std::size_t> channelRank;
            std::vector<std::pair<std::size_t, const Candidate *>> visible;
            for (; i < candidates.size() && candidates[i].change == &change; ++i) {
                const Candidate &c = candidates[i];
                if (c.checkGroup >= 0) {
                    const auto &group = groups[static_cast<std::size_t>(c.checkGroup)];
                    if (!group.visible.count(std::to_string(c.claimIndex) + kKeySeparator + c.rowKey))
                        continue;
                }
                const auto rank =
                    channelRank.emplace(c.subscription->channel, channelRank.size()).first->second;
                visible.emplace_back(rank, &c);
            }
            std::stable_sort(visible.begin(), visible.end(),
                             [](const auto &a, const auto &b) { return a.first < b.first; });
            std::map<std::pair<Role, bool>, std::string> dataFor; // built once per role
            for (std::size_t from = 0, to = 0; from < visible.size(); from = to) {
                while (to < visible.size() && visible[to].first == visible[from].first)
                    ++to;
                const Candidate &first = *visible[from].second;
                const Subscription &sub = *first.subscription;
                auto &data = dataFor[{sub.role, first.unauthorized}];
                if (data.empty())
                    data = changeData(change, *first.table, timestamp, sub.role, first.unauthorized);
                std::vector<std::uint32_t> ids;
                for (std::size_t k = from; k < to; ++k)
                    ids.push_back(visible[k].second->subscription->id);
                sub.socket->send(encodeFrame(sub.vsn, std::nullopt, std::nullopt, sub.topic,
                                             "postgres_changes", changePayload(ids, data)));
            }
        }
        lastLsn = std::max(lastLsn, txn.commitLsn);
    }
    if (lastLsn > m_confirmed) {
        m_confirmed = lastLsn;
        sendStatus(m_confirmed);
    }
}

} // namespace vb::realtime
