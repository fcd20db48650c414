#include "realtime/stream.h"

#include "common/log.h"
#include "http/server.h"
#include "realtime/catalog_reader.h"
#include "realtime/change_payload.h"
#include "realtime/phoenix.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>
#include <unordered_map>

namespace vb::realtime {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kCatalogPollInterval = std::chrono::seconds(1);
// Between two looks at the publication for subscriptions to tables the stream does not know.
constexpr auto kLookSpacing = std::chrono::milliseconds(100);

unsigned actionBit(char action)
{
    return action == 'I' ? kInsert : action == 'U' ? kUpdate : kDelete;
}

// The subscription's binding asks for this change: its event, and its filter on the row.
bool wants(const Subscription &sub, const WalMessage &change, const TableInfo &table)
{
    if (!(sub.events & actionBit(change.action)))
        return false;
    if (!sub.filter)
        return true;
    // Matched against what the frame shows the subscriber's role and nothing more.
    const Column *column = table.column(sub.filter->column);
    const WalValue *value = column ? shownValue(change, table, *column, sub.role) : nullptr;
    return value && sub.filter->matches(*value, *column);
}

} // namespace

// Hundreds of subscribers make as many candidates per change: they point into the batch
// and into the subscriber lists, which outlive them, rather than copy.
struct ChangeStream::Delivery {
    struct Candidate {
        const WalMessage *change;
        const TableInfo *table;
        const Subscription *subscription;
        std::string rowKey;  // primary key values, when a check is needed
        int checkGroup = -1; // index into `groups`
        int claimsNumber = 0;
        bool unauthorized = false;
    };
    std::map<std::string, std::vector<SubscriptionPtr>> subscribers; // of each touched table
    std::vector<Candidate> candidates;                               // in commit order
    std::vector<CheckGroup> groups;                                  // one per table and role
    std::set<std::uint32_t> checkedXids; // transactions whose rows the checks must see
};

ChangeStream::ChangeStream(StreamConfig config, Registry &registry)
    : m_config(std::move(config)), m_registry(registry), m_checks(m_config.checkConninfo),
      m_replication(m_config.replicationConninfo, m_config.slot)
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
    prepareCheckSchema(m_admin);
    refreshCatalog();
    m_checks.connect();
    m_replication.createSlot(m_admin);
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
    m_checks.close();
    m_admin.close();
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    m_wakeFd = -1;
    m_waiting.clear();
    std::lock_guard lock(m_requestsMutex);
    m_requests.clear();
}

void ChangeStream::subscribe(SubscribeRequest request, SubscribeDone done)
{
    {
        std::lock_guard lock(m_requestsMutex);
        m_requests.push_back({std::move(request), std::move(done), Clock::now()});
    }
    wake();
}

void ChangeStream::wake()
{
    const std::uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!write(m_wakeFd, &one, sizeof one);
}

void ChangeStream::connectAdmin()
{
    m_admin.close();
    m_admin = db::Connection::open(m_config.adminConninfo);
    m_admin.exec("set client_min_messages = warning");
    prepareCatalogQueries(m_admin);
    m_catalogPrint.clear();
}

void ChangeStream::connectReplication()
{
    std::vector<const TableInfo *> tables;
    tables.reserve(m_streamedTables.size());
    for (const auto &name : m_streamedTables)
        tables.push_back(&m_catalog.at(name));
    m_open.reset();
    m_replication.start(tables, m_confirmed);
}

void ChangeStream::closeReplication()
{
    m_replication.close();
    m_open.reset();
    m_batch.clear();
}

void ChangeStream::run()
{
    while (!m_stopping) {
        if (!m_replication.isOpen()) {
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
                if (!m_replication.isOpen())
                    connectReplication();
                if (m_reportedDisconnect)
                    log::info("realtime", "change stream resumed");
                m_reportedDisconnect = false;
            } catch (const std::exception &error) {
                if (!m_reportedDisconnect)
                    log::warning("realtime", "change stream unavailable, retrying: ", error.what());
                m_reportedDisconnect = true;
                m_nextConnectAttempt = Clock::now() + std::chrono::milliseconds(500);
                continue;
            }
        }

        pollfd fds[2] = {{m_replication.socket(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        // Requests waiting for a look at the publication wake the loop when it is due.
        const auto lookDue =
            std::chrono::ceil<std::chrono::milliseconds>(m_lastCatalogPoll + kLookSpacing - Clock::now());
        poll(fds, 2,
             m_waiting.empty() ? 1000 : static_cast<int>(std::clamp<std::int64_t>(lookDue.count(), 0, 1000)));
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!read(m_wakeFd, &count, sizeof count);
        }
        if (m_stopping)
            break;
        if (!m_replication.read(
                [this](std::uint64_t lsn, WalMessage message) { collect(lsn, std::move(message)); })) {
            log::warning("realtime", "change stream lost: ", m_replication.error());
            closeReplication();
            m_reportedDisconnect = true;
            m_nextConnectAttempt = Clock::now() + std::chrono::milliseconds(200);
            continue;
        }
        // Everything that had arrived is one batch: checks and delivery, then the confirmation.
        if (!m_batch.empty())
            processBatch();
        const auto keepalive = m_replication.takeKeepalive();
        if (!m_open && m_batch.empty() && keepalive.idleWalEnd && *keepalive.idleWalEnd > m_confirmed) {
            // Nothing in flight: confirming the server's position lets it finish a shutdown checkpoint.
            m_confirmed = *keepalive.idleWalEnd;
            m_replication.sendStatus(m_confirmed);
        } else if (keepalive.replyRequested || m_replication.statusDue()) {
            m_replication.sendStatus(m_confirmed);
        }
        handleRequests();
        if (m_replication.isOpen() && Clock::now() - m_lastCatalogPoll > kCatalogPollInterval) {
            try {
                refreshCatalog();
            } catch (const std::exception &error) {
                log::warning("realtime", "cannot read the publication: ", error.what());
                closeReplication();
            }
        }
    }
    // Confirm what was delivered so the next run's slot (and a fast shutdown) need not wait.
    if (m_replication.isOpen() && !m_open)
        m_replication.sendStatus(m_confirmed);
}

void ChangeStream::collect(std::uint64_t lsn, WalMessage message)
{
    switch (message.action) {
    case 'B':
        m_open = Transaction{};
        m_open->xid = message.xid;
        m_open->timestamp = message.timestamp;
        break;
    case 'I':
    case 'U':
    case 'D':
        if (m_open)
            m_open->changes.push_back(std::move(message));
        break;
    case 'C':
        if (!m_open)
            break;
        m_open->commitLsn = lsn;
        if (!message.timestamp.empty())
            m_open->timestamp = message.timestamp;
        // After a crash the slot may replay what was already delivered.
        if (lsn > m_confirmed || m_open->changes.empty())
            m_batch.push_back(std::move(*m_open));
        m_open.reset();
        break;
    default:
        break;
    }
}

void ChangeStream::handleRequests()
{
    {
        std::lock_guard lock(m_requestsMutex);
        std::move(m_requests.begin(), m_requests.end(), std::back_inserter(m_waiting));
        m_requests.clear();
    }
    if (m_waiting.empty())
        return;
    const auto streamed = [this](const SubscribeRequest &request) {
        const std::string key = request.schema + "." + request.table;
        return m_catalog.count(key) > 0 && m_streamedTables.count(key) > 0;
    };
    // A table published a moment ago is not in the stream yet: a request naming a table the stream
    // does not know waits for a look at the publication begun after it was made. One look serves
    // every request waiting, and looks are spaced: joins naming thousands of tables that do not
    // exist cost the stream a look now and then, not one per table while every change waits.
    std::string lookFailure;
    const bool lookWanted =
        std::any_of(m_waiting.begin(), m_waiting.end(), [&](const WaitingRequest &waiting) {
            return waiting.made >= m_lastCatalogPoll && !streamed(waiting.request);
        });
    if (lookWanted && Clock::now() - m_lastCatalogPoll >= kLookSpacing) {
        try {
            refreshCatalog();
        } catch (const std::exception &error) {
            lookFailure = error.what();
        }
    }
    std::vector<WaitingRequest> requests;
    std::deque<WaitingRequest> stillWaiting;
    for (auto &waiting : m_waiting) {
        if (waiting.made < m_lastCatalogPoll || streamed(waiting.request))
            requests.push_back(std::move(waiting));
        else
            stillWaiting.push_back(std::move(waiting));
    }
    m_waiting = std::move(stillWaiting);
    if (requests.empty())
        return;
    // Whatever committed before this point is older than the subscriptions being answered.
    std::uint64_t fromLsn = ~std::uint64_t{0};
    try {
        fromLsn = std::stoull(m_admin.exec("select (pg_current_wal_insert_lsn() - '0/0')::text").scalar());
    } catch (const std::exception &error) {
        log::warning("realtime", "cannot read the WAL position: ", error.what());
    }
    for (auto &[request, done, made] : requests) {
        const std::string key = request.schema + "." + request.table;
        std::string failure = streamed(request) ? std::string() : lookFailure;
        const auto it = m_catalog.find(key);
        if (failure.empty() && (it == m_catalog.end() || !m_streamedTables.count(key)))
            failure = "table is not in publication supabase_realtime";
        if (failure.empty() && request.filter) {
            // Whether the role may read the column is asked of every change instead, for the
            // token the channel holds then: a client may join before it signs in.
            const Column *column = it->second.column(request.filter->column);
            if (!column)
                failure = "invalid column for filter " + request.filter->column;
            else
                failure = request.filter->checkAgainst(*column);
        }
        if (failure.empty() && fromLsn == ~std::uint64_t{0})
            failure = "the change stream is not available";
        done(failure, fromLsn);
    }
}

void ChangeStream::refreshCatalog()
{
    m_lastCatalogPoll = Clock::now();
    ++m_publicationReads;
    std::string print = catalogFingerprint(m_admin);
    if (print == m_catalogPrint && m_catalogRead)
        return;
    m_catalogRead = true;
    Catalog previous = std::move(m_catalog);
    m_catalog = readCatalog(m_admin);
    m_catalogPrint = std::move(print);
    try {
        installChecks(m_admin, previous, m_catalog);
    } catch (const std::exception &) {
        m_catalogRead = false; // try again on the next poll
        throw;
    }

    std::set<std::string> tables;
    for (const auto &[key, table] : m_catalog)
        tables.insert(key);
    if (tables != m_streamedTables) {
        m_streamedTables = std::move(tables);
        // wal2json reads no publication: a new table list means a new stream, resumed
        // after the last delivered commit.
        if (m_replication.isOpen()) {
            if (!m_batch.empty())
                processBatch();
            closeReplication();
            connectReplication();
        }
    }
}

void ChangeStream::processBatch()
{
    std::vector<Transaction> batch = std::move(m_batch);
    m_batch.clear();
    Delivery delivery = match(batch);
    m_checks.waitUntilVisible(delivery.checkedXids, m_stopping);
    // One call per table and role for the whole batch.
    for (auto &group : delivery.groups)
        m_checks.run(group);
    send(batch, delivery);
}

ChangeStream::Delivery ChangeStream::match(const std::vector<Transaction> &batch)
{
    Delivery delivery;
    // Subscribers of each touched table, read once for the batch.
    bool anyone = false;
    for (const auto &txn : batch) {
        for (const auto &change : txn.changes) {
            const std::string key = change.schema + "." + change.table;
            if (!delivery.subscribers.count(key)) {
                delivery.subscribers[key] = m_registry.forTable(key);
                anyone = anyone || !delivery.subscribers[key].empty();
            }
        }
    }
    if (anyone) {
        // Row security or columns may have changed since the last poll: never send on a stale view.
        try {
            refreshCatalog();
        } catch (const std::exception &error) {
            log::warning("realtime", "cannot read the publication: ", error.what());
        }
    }

    std::map<std::pair<std::uint32_t, Role>, int> groupIndex;
    for (const auto &txn : batch) {
        for (const auto &change : txn.changes) {
            const auto tableIt = m_catalog.find(change.schema + "." + change.table);
            if (tableIt == m_catalog.end())
                continue;
            const TableInfo &table = tableIt->second;
            bool hears[kRoleCount];
            for (int role = 0; role < kRoleCount; ++role)
                hears[role] = hearsOf(table, static_cast<Role>(role));
            for (const auto &sub : delivery.subscribers[change.schema + "." + change.table]) {
                if (txn.commitLsn <= sub->fromLsn || !hears[static_cast<int>(sub->role)] ||
                    !wants(*sub, change, table))
                    continue;
                Delivery::Candidate candidate{&change, &table, sub.get(), {}, -1, 0, false};
                const bool bypass = sub->role == Role::ServiceRole;
                if (table.rowSecurity && change.action != 'D' && !bypass) {
                    if (!table.hasPrimaryKey() || !table.primaryKeySelectable(sub->role)) {
                        candidate.unauthorized = true; // sent with an error and no row
                    } else {
                        candidate.rowKey = rowKeyOf(table, change);
                        const auto [git, fresh] = groupIndex.emplace(
                            std::make_pair(table.oid, sub->role), static_cast<int>(delivery.groups.size()));
                        if (fresh)
                            delivery.groups.emplace_back(table, sub->role);
                        candidate.checkGroup = git->second;
                        candidate.claimsNumber = delivery.groups[static_cast<std::size_t>(git->second)].add(
                            sub->claims, candidate.rowKey);
                        if (txn.xid)
                            delivery.checkedXids.insert(txn.xid);
                    }
                }
                delivery.candidates.push_back(std::move(candidate));
            }
        }
    }
    return delivery;
}

void ChangeStream::send(const std::vector<Transaction> &batch, const Delivery &delivery)
{
    // Frames in commit order; one message per change and channel, naming its matching bindings.
    const auto &candidates = delivery.candidates;
    std::size_t i = 0;
    std::uint64_t lastLsn = m_confirmed;
    for (const auto &txn : batch) {
        const std::string timestamp = commitTimestamp(txn.timestamp);
        for (const auto &change : txn.changes) {
            // The visible candidates, by channel in order of the channel's first one.
            std::unordered_map<std::uint64_t, std::size_t> channelRank;
            std::vector<std::pair<std::size_t, const Delivery::Candidate *>> visible;
            for (; i < candidates.size() && candidates[i].change == &change; ++i) {
                const auto &c = candidates[i];
                if (c.checkGroup >= 0 &&
                    !delivery.groups[static_cast<std::size_t>(c.checkGroup)].sees(c.claimsNumber, c.rowKey))
                    continue;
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
                const auto &first = *visible[from].second;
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
        m_replication.sendStatus(m_confirmed);
    }
}

} // namespace vb::realtime
