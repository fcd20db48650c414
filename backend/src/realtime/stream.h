// The one logical-decoding stream (wal2json over a replication connection) that feeds
// every subscriber, on a thread of its own. For each batch of committed transactions it
// matches table, event and filter in-process, asks the generated check functions which
// subscribers may see the rows (one call per table and role), sends the frames in commit
// order, and only then confirms the commit's LSN to the server.
#pragma once

#include "db/connection.h"
#include "realtime/catalog.h"
#include "realtime/filter.h"
#include "realtime/registry.h"
#include "realtime/replication.h"
#include "realtime/row_security.h"
#include "realtime/wal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vb::realtime {

struct StreamConfig {
    std::string replicationConninfo; // a superuser with replication=database
    std::string adminConninfo;       // a superuser: catalog reads, owner of the check functions
    std::string checkConninfo;       // the API login role, which may become anon/authenticated
    std::string slot = "vellmoor_realtime";
};

struct SubscribeRequest {
    std::string schema;
    std::string table;
    std::optional<Filter> filter;
    Role role = Role::Anon;
};
// Called on the stream's thread: an empty reason means the subscription may be registered,
// to receive the transactions that commit after `fromLsn` (none committed before the join).
using SubscribeDone = std::function<void(const std::string &failure, std::uint64_t fromLsn)>;

class ChangeStream
{
public:
    ChangeStream(StreamConfig config, Registry &registry);
    ~ChangeStream();
    ChangeStream(const ChangeStream &) = delete;
    ChangeStream &operator=(const ChangeStream &) = delete;

    // Prepares the check schema and the slot and starts streaming; throws std::runtime_error.
    void start();
    // Ends the stream and its connections; must run before PostgreSQL stops.
    void stop();

    // Checks that the table is published (restarting the stream when the publication grew)
    // and that the filter suits it, then calls `done` on the stream's thread.
    void subscribe(SubscribeRequest request, SubscribeDone done);

    // How often the stream has looked whether the published tables changed.
    std::uint64_t publicationReads() const { return m_publicationReads; }

private:
    struct Transaction {
        std::uint32_t xid = 0;
        std::uint64_t commitLsn = 0;
        std::string timestamp;
        std::vector<WalMessage> changes;
    };
    struct Delivery; // who gets which change of a batch, and which rows must be checked first
    struct WaitingRequest {
        SubscribeRequest request;
        SubscribeDone done;
        std::chrono::steady_clock::time_point made;
    };

    void run();
    void wake();
    void connectAdmin();
    void connectReplication();
    void closeReplication();
    // Adds a decoded message to the open transaction, or the transaction to the batch.
    void collect(std::uint64_t lsn, WalMessage message);
    void processBatch();
    Delivery match(const std::vector<Transaction> &batch);
    void send(const std::vector<Transaction> &batch, const Delivery &delivery);
    void handleRequests();
    // Re-reads the published tables; regenerates checks and restarts the stream on change.
    void refreshCatalog();

    StreamConfig m_config;
    Registry &m_registry;
    db::Connection m_admin; // catalog reads, the check functions, the WAL position
    RowSecurityChecks m_checks;
    Replication m_replication;
    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<std::uint64_t> m_publicationReads{0};

    std::mutex m_requestsMutex;
    std::deque<WaitingRequest> m_requests;

    // Owned by the stream's thread (and by start() before it runs).
    Catalog m_catalog;
    std::string m_catalogPrint;
    bool m_catalogRead = false;
    std::set<std::string> m_streamedTables;
    std::uint64_t m_confirmed = 0; // last LSN whose transactions were all delivered
    std::optional<Transaction> m_open;
    std::vector<Transaction> m_batch;
    std::chrono::steady_clock::time_point m_lastCatalogPoll; // when the last look at the publication began
    std::deque<WaitingRequest> m_waiting;                    // for a look at the publication
    std::chrono::steady_clock::time_point m_nextConnectAttempt;
    bool m_reportedDisconnect = false;
};

} // namespace vb::realtime
