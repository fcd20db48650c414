/*
 * Speaks PostgreSQL's streaming replication protocol and hands decoded wal2json messages to a
 * callback. The slot made by createSlot must exist before start opens the stream on it; after
 * that, read passes incoming data to handle, which delivers changes and notes keepalives. Reading
 * sends no answer by itself: the caller collects keepalives with takeKeepalive, asks statusDue,
 * and reports its position through sendStatus.
 */
#include "realtime/replication.h"

#include "common/sql_text.h"

#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vb::realtime {

namespace {

using Clock = std::chrono::steady_clock;

// The server ends a replication connection that stays silent for wal_sender_timeout, 60 seconds by
// default, so reports have to go out well within that.
constexpr auto kStatusInterval = std::chrono::seconds(10);
// Microseconds between the Unix epoch and PostgreSQL's (2000-01-01).
constexpr std::int64_t kPostgresEpochMicros = 946'684'800'000'000;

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

// The protocol sends integers with the high byte first. Without the unsigned cast, a byte such as
// 0xFF could be sign-extended and overwrite the higher bits.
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

} // namespace

Replication::Replication(std::string conninfo, std::string slot)
    : m_conninfo(std::move(conninfo)), m_slot(std::move(slot))
{
}

void Replication::createSlot(db::Connection &admin)
{
    // Clears an idle slot left under this name. One still in use is not dropped, and creating the
    // slot below then fails.
    admin.exec("select pg_drop_replication_slot(slot_name) from pg_replication_slots "
               "where slot_name = $1 and not active",
               {m_slot});
    db::Connection conn = db::Connection::open(m_conninfo);
    try {
        conn.exec("CREATE_REPLICATION_SLOT " + m_slot + " LOGICAL wal2json (SNAPSHOT 'nothing')");
    } catch (const db::QueryError &error) {
        throw std::runtime_error(std::string("cannot create the replication slot: ") + error.what());
    }
}

void Replication::start(const std::vector<const TableInfo *> &tables, std::uint64_t fromLsn)
{
    std::string list;
    for (const TableInfo *table : tables) {
        if (!list.empty())
            list += ',';
        list += wal2jsonName(table->schema) + "." + wal2jsonName(table->name);
    }
    // An empty allow-list would mean every table: exclude them all instead.
    const std::string selection =
        list.empty() ? R"("filter-tables" '*.*')" : "\"add-tables\" " + quoteLiteral(list);
    const std::string command =
        "START_REPLICATION SLOT " + m_slot + " LOGICAL " + formatLsn(fromLsn) +
        R"( ("format-version" '2', "include-timestamp" '1', "include-xids" '1', "include-types" '0', )" +
        selection + ")";
    // Up to 50 failures because of a busy slot are each followed by a 20 ms wait, about a second
    // in all; the next one, or a query error of another kind, is thrown.
    for (int attempt = 0;; ++attempt) {
        m_conn = db::Connection::open(m_conninfo);
        try {
            m_conn.startCopyBoth(command);
            break;
        } catch (const db::QueryError &error) {
            const std::string message = error.what();
            m_conn.close();
            // The walsender of a connection just closed may hold the slot for a moment.
            if (attempt < 50 && message.find("is active") != std::string::npos) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            throw std::runtime_error("cannot start replication: " + message);
        }
    }
    // A keepalive noted on an earlier stream must not be answered on this one.
    m_keepalive = {};
    m_lastStatus = Clock::now();
}

void Replication::close()
{
    m_conn.close();
}

bool Replication::read(const std::function<void(std::uint64_t, WalMessage)> &message)
{
    return m_conn.readCopyData([&](std::string_view data) { handle(data, message); });
}

void Replication::handle(std::string_view data, const std::function<void(std::uint64_t, WalMessage)> &message)
{
    // Primary keepalive: 'k', WAL end, send time, reply requested.
    if (data.size() >= 18 && data[0] == 'k') {
        m_keepalive.idleWalEnd = readUint64(data.data() + 1);
        // The flag is only set here, never cleared, so a later keepalive without a request can't
        // hide one still waiting for its answer.
        if (data[17])
            m_keepalive.replyRequested = true;
        return;
    }
    // XLogData: 'w', start, WAL end, send time, then wal2json's message.
    if (data.size() < 25 || data[0] != 'w')
        return;
    // The header is one tag byte and three 8-byte fields, 25 bytes in all. The callback gets the
    // start position, from bytes 1 to 8; a message that doesn't parse is passed over.
    if (auto parsed = parseWalMessage(data.substr(25)))
        message(readUint64(data.data() + 1), std::move(*parsed));
}

Replication::Keepalive Replication::takeKeepalive()
{
    // Taking resets the stored state, so one request for a reply is not answered twice.
    return std::exchange(m_keepalive, Keepalive{});
}

void Replication::sendStatus(std::uint64_t lsn)
{
    if (!m_conn)
        return;
    // A standby status update: the tag, four 8-byte fields and a reply flag, 1 + 32 + 1 = 34
    // bytes.
    char status[34];
    status[0] = 'r';
    // The same position is reported as written, flushed and applied. The server may discard WAL
    // that the slot has confirmed as flushed, so lsn must not run ahead of what has been fully
    // handled.
    writeUint64(status + 1, lsn);
    writeUint64(status + 9, lsn);
    writeUint64(status + 17, lsn);
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    writeUint64(status + 25, static_cast<std::uint64_t>(now - kPostgresEpochMicros));
    // Zero asks the server for no immediate reply.
    status[33] = 0;
    m_conn.sendCopyData(std::string_view(status, sizeof status));
    m_lastStatus = Clock::now();
}

bool Replication::statusDue() const
{
    return Clock::now() - m_lastStatus > kStatusInterval;
}

} // namespace vb::realtime
