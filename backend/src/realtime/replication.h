// The logical replication connection (wal2json, format version 2) and its feedback: the
// standby status messages that confirm what was delivered, so the server can free its WAL.
#pragma once

#include "db/connection.h"
#include "realtime/catalog.h"
#include "realtime/wal.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vb::realtime {

class Replication
{
public:
    // `conninfo`: a superuser with replication=database.
    Replication(std::string conninfo, std::string slot);

    // Drops a slot an earlier run left (it holds WAL for nobody: its clients refetch on rejoin)
    // and creates the slot afresh. Throws std::runtime_error.
    void createSlot(db::Connection &admin);
    // Streams the changes of `tables` committed after `fromLsn`. Throws
    // std::runtime_error("cannot start replication: ...").
    void start(const std::vector<const TableInfo *> &tables, std::uint64_t fromLsn);
    void close();
    bool isOpen() const { return static_cast<bool>(m_conn); }
    int socket() const { return m_conn.socket(); }
    std::string error() const { return m_conn.error(); }

    // Hands each decoded message that has arrived to `message`, with the LSN it starts at, and
    // notes what the server's keepalives said. False when the stream ended or failed.
    bool read(const std::function<void(std::uint64_t lsn, WalMessage message)> &message);
    // The server's WAL end from a keepalive read since the last takeKeepalive(), and whether
    // one asked for a reply; both are then forgotten.
    struct Keepalive {
        std::optional<std::uint64_t> idleWalEnd;
        bool replyRequested = false;
    };
    Keepalive takeKeepalive();

    // Confirms everything up to `lsn` as written, flushed and applied.
    void sendStatus(std::uint64_t lsn);
    // The server wants a status now and then even when nothing was delivered.
    bool statusDue() const;

private:
    void handle(std::string_view data, const std::function<void(std::uint64_t, WalMessage)> &message);

    std::string m_conninfo;
    std::string m_slot;
    db::Connection m_conn;
    Keepalive m_keepalive;
    std::chrono::steady_clock::time_point m_lastStatus;
};

} // namespace vb::realtime
