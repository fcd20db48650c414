/*
 * Speaks the Phoenix channel protocol over WebSockets and turns each joined topic's
 * postgres_changes bindings into subscriptions that the change stream serves. A request enters
 * through handle(), which makes a Connection for the socket; its join checks the token, replies,
 * asks the stream about every binding, and registers the subscriptions once the last answer is in.
 * A housekeeping thread closes silent sockets and ends channels whose token has run out. The
 * registry is shared between the connections and the stream. Locks are taken in one order, a
 * connection's mutex before the service's, so service code copies its connection list under its
 * own lock and releases that before calling into them.
 */
#include "realtime/service.h"

#include "auth/caller.h"
#include "common/jwt.h"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

namespace vb::realtime {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Shared by every connection in the process, since the registry they all use knows a channel by
// this key. A topic joined again gets a new key, which is how a late answer meant for its
// predecessor is recognised.
std::atomic<std::uint64_t> g_nextChannel{1};
std::atomic<std::uint32_t> g_nextBinding{1};

constexpr std::uint16_t kCloseMalformed = 1007;

// Strips the topic prefix for use in system payloads: "realtime:room1" gives "room1", and a topic
// without the prefix comes back whole. compare() clamps its length, so a topic shorter than the
// prefix is no error.
std::string subTopic(const std::string &topic)
{
    constexpr std::string_view prefix = "realtime:";
    return topic.compare(0, prefix.size(), prefix) == 0 ? topic.substr(prefix.size()) : topic;
}

// The outcome of checkToken(). Role, claims and exp are filled in only when failure is empty, so
// look at failure first.
struct Token {
    std::string failure; // empty when the token may be used
    Role role = Role::Anon;
    std::string claims;
    std::int64_t exp = 0; // 0: never
};

// Verifies the token and reads the role, claims and expiry a channel acts with. It reports
// problems in the failure text instead of throwing; callers put that text into what they send the
// client.
Token checkToken(const std::string &token, const std::string &secret)
{
    Token out;
    const auto now = jwt::nowSeconds();
    const auto verified = jwt::verify(token, secret, now);
    if (verified.failure == jwt::Failure::Expired) {
        // The signature was good; the payload tells how long ago.
        std::int64_t ago = 0;
        // The payload is the part between the two dots. With exp 1000 and a clock of 1030 the
        // message says 30 seconds; if the payload gives no numeric exp, ago stays 0.
        const auto first = token.find('.'), second = token.find('.', first + 1);
        if (const auto payload = jwt::base64urlDecode(token.substr(first + 1, second - first - 1))) {
            const auto claims = json::parse(*payload, nullptr, false);
            if (claims.is_object() && claims.contains("exp") && claims["exp"].is_number())
                ago = now - claims["exp"].get<std::int64_t>();
        }
        out.failure = "Token has expired " + std::to_string(ago) + " seconds ago";
        return out;
    }
    if (verified.failure != jwt::Failure::None) {
        out.failure = "Invalid token: " + std::string(jwt::describe(verified.failure));
        return out;
    }
    // Parsed without exceptions. find() on anything but an object returns end(), so claims that
    // are not an object end up in the role failure below.
    const auto claims = json::parse(verified.claimsJson, nullptr, false);
    const auto role = claims.find("role");
    const auto parsed =
        role != claims.end() && role->is_string() ? auth::parseRole(role->get<std::string>()) : std::nullopt;
    if (!parsed) {
        out.failure = "Invalid token: the role claim must be anon, authenticated or service_role";
        return out;
    }
    out.role = *parsed;
    if (const auto exp = claims.find("exp"); exp != claims.end() && exp->is_number())
        out.exp = exp->get<std::int64_t>();
    // The claims text is kept exactly as verified, because the row security checks pass it on to
    // the database and tell subscribers apart by it.
    out.claims = verified.claimsJson;
    return out;
}

std::string systemPayload(const std::string &channel, const char *extension, bool ok,
                          const std::string &message)
{
    // Topics come from clients and may hold invalid UTF-8, on which a plain dump() throws; the
    // replace handler substitutes those bytes instead.
    return json{
        {"channel", channel}, {"extension", extension}, {"message", message}, {"status", ok ? "ok" : "error"}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

// The check takes nlohmann::json's noexcept move for one that throws.
struct Binding { // NOLINT(bugprone-exception-escape)
    // Sent back to the client in the join reply and carried by the subscription, so that both
    // sides name the binding alike.
    std::uint32_t id = 0;
    json params;
    std::string event;
    std::string schema;
    std::string table;
    std::string filterText;
    unsigned events = 0;
    std::optional<Filter> filter;
    std::string problem; // why it cannot be subscribed, found before asking the stream
};

// One joined topic of one connection. It exists from the join on, while subscriptions stays empty
// until the stream has accepted every binding; a channel whose bindings were refused stays joined
// without any.
struct Channel {
    std::uint64_t key = 0;
    std::optional<std::string> joinRef;
    // The raw token, kept to notice when a client sends the same one again.
    std::string token;
    Token auth;
    std::vector<Binding> bindings;
    std::vector<SubscriptionPtr> subscriptions; // registered ones
    // The highest LSN the stream answered with for the bindings; kept here so that registering
    // again after a token refresh starts from the same point.
    std::uint64_t fromLsn = 0;
};

} // namespace

// One client socket and its channels. m_mutex guards the mutable state, as calls come from the
// socket, the housekeeper and the stream's thread. It is not recursive: the private methods that
// touch channels or the socket expect it held, except subscribed(), which takes it itself. Shared
// ownership lets a pending stream answer keep the object alive after the socket has closed.
class RealtimeService::Connection final : public http::WebSocketHandler,
                                          public std::enable_shared_from_this<Connection>
{
public:
    Connection(RealtimeService &service, Vsn vsn, std::string apiKey)
        : m_service(service), m_vsn(vsn), m_apiKey(std::move(apiKey))
    {
    }

    void onOpen(std::shared_ptr<http::WebSocket> socket) override
    {
        socket->setSendLimit(m_service.m_options.sendLimit);
        std::lock_guard lock(m_mutex);
        m_socket = std::move(socket);
        m_lastSeen = Clock::now();
    }

    void onMessage(std::string text) override
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || !m_socket)
            return;
        // Any message counts as a sign of life, not just a heartbeat.
        m_lastSeen = Clock::now();
        auto frame = parseFrame(text, m_vsn);
        if (!frame) {
            // As a Phoenix endpoint does with a frame its serializer cannot read: end the socket.
            m_socket->close(kCloseMalformed, "malformed message");
            return;
        }
        // Handled before the channel lookup: join() accepts only topics starting with "realtime:",
        // so "phoenix" is never among the channels and a heartbeat would be refused as an
        // unmatched topic.
        if (frame->topic == "phoenix") {
            if (frame->event == "heartbeat")
                reply(*frame, true, json::object());
            return;
        }
        if (frame->event == "phx_join")
            return join(*frame);
        const auto channel = m_channels.find(frame->topic);
        if (channel == m_channels.end())
            return reply(*frame, false, json{{"reason", "unmatched topic"}});
        if (frame->event == "phx_leave") {
            // The reply goes out first, so the client sees its leave acknowledged before the
            // phx_close that closeChannel() sends.
            reply(*frame, true, json::object());
            closeChannel(channel);
        } else if (frame->event == "access_token") {
            refreshToken(channel, *frame);
        } else if (frame->event == "broadcast" || frame->event == "presence") {
            reply(*frame, true, json::object()); // accepted; this server relays only postgres_changes
        }
    }

    void onClose() override
    {
        std::lock_guard lock(m_mutex);
        // Set for good. A stream answer may still arrive after this, and subscribed() drops it on
        // seeing the flag instead of registering a channel nobody would remove.
        m_closed = true;
        // Registered subscriptions hold the socket too, so they must leave the registry or they
        // would keep it alive after the close.
        for (auto &[topic, channel] : m_channels)
            m_service.m_registry.removeChannel(channel.key);
        m_channels.clear();
        m_socket.reset();
        // Takes the service's mutex while this connection's is held. Service code must therefore
        // never call into a connection with its own mutex locked, or the two threads could
        // deadlock.
        m_service.forget(this);
    }

    // Housekeeping: a silent socket, and channels whose token expired.
    void check(Clock::time_point now, std::int64_t nowSeconds)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed || !m_socket)
            return;
        if (now - m_lastSeen > m_service.m_options.heartbeatTimeout) {
            m_socket->close(1000, "heartbeat timeout");
            return;
        }
        for (auto it = m_channels.begin(); it != m_channels.end();) {
            // Taken beforehand because systemError() erases the channel and with it the iterator.
            // Erasing from a map leaves the other iterators valid.
            const auto next = std::next(it);
            if (it->second.auth.exp && it->second.auth.exp <= nowSeconds) {
                const auto ago = nowSeconds - it->second.auth.exp;
                systemError(it, "Token has expired " + std::to_string(ago) + " seconds ago");
            }
            it = next;
        }
    }

    void counts(std::size_t &channels) const
    {
        std::lock_guard lock(m_mutex);
        channels += m_channels.size();
    }

    // Only asks the socket to close. Channels and their registrations are left to onClose().
    void shutdown()
    {
        std::lock_guard lock(m_mutex);
        if (m_socket)
            m_socket->close(1001, "server stopping");
    }

private:
    using Channels = std::map<std::string, Channel>;

    void send(const std::optional<std::string> &joinRef, const std::optional<std::string> &ref,
              const std::string &topic, const char *event, const std::string &payload)
    {
        // There is no socket before onOpen() or after onClose(); a frame sent then is dropped.
        if (m_socket)
            m_socket->send(encodeFrame(m_vsn, joinRef, ref, topic, event, payload));
    }

    void reply(const Frame &frame, bool ok, const json &response)
    {
        const json payload{{"status", ok ? "ok" : "error"}, {"response", response}};
        // The request's own refs are echoed, which lets the client match the answer to what it
        // sent.
        send(frame.joinRef, frame.ref, frame.topic, "phx_reply",
             payload.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    // Ends a channel and invalidates the iterator. The registration goes first, so that phx_close
    // is not sent for a channel the registry still lists; the erase comes last because the frame
    // is built from the entry.
    void closeChannel(Channels::iterator it)
    {
        m_service.m_registry.removeChannel(it->second.key);
        // phx_close carries the join ref as its ref, or clients ignore it.
        send(it->second.joinRef, it->second.joinRef, it->first, "phx_close", "{}");
        m_channels.erase(it);
    }

    // A fatal problem of a joined channel: the system error, then the channel ends.
    void systemError(Channels::iterator it, const std::string &message)
    {
        send(std::nullopt, std::nullopt, it->first, "system",
             systemPayload(subTopic(it->first), "system", false, message));
        closeChannel(it);
    }

    // Makes or replaces a channel. All refusals come before the old channel of the topic is
    // touched, so a failed second join leaves the first one working. A bad binding does not fail
    // the join: the reply is ok, and a system error follows from subscribe().
    void join(const Frame &frame)
    {
        if (frame.topic.rfind("realtime:", 0) != 0)
            return reply(frame, false, json{{"reason", "unmatched topic"}});
        // Counted as hosted Realtime counts them: a topic joined again replaces its own channel.
        if (m_channels.size() >= m_service.m_options.maxChannels && !m_channels.count(frame.topic))
            return reply(frame, false, json{{"reason", "ChannelRateLimitReached: Too many channels"}});
        // The key from the connection request stands in when the join brings no access_token of
        // its own.
        std::string token = m_apiKey;
        if (const auto it = frame.payload.find("access_token"); it != frame.payload.end() && it->is_string())
            token = it->get<std::string>();
        Token auth = checkToken(token, m_service.m_project.jwtSecret);
        if (!auth.failure.empty())
            return reply(frame, false, json{{"reason", "InvalidJWTToken: " + auth.failure}});

        // Stays empty when the join has no config or no postgres_changes. Such a channel is joined
        // and answered, but the stream is never asked about it.
        json changes = json::array();
        if (const auto config = frame.payload.find("config");
            config != frame.payload.end() && config->is_object()) {
            if (const auto pc = config->find("postgres_changes"); pc != config->end()) {
                if (!pc->is_array())
                    return reply(frame, false, json{{"reason", "postgres_changes must be a list"}});
                changes = *pc;
            }
        }
        // Stricter than hosted Realtime, which takes any number: every binding is matched against
        // every change of its table, and looked up in the catalog by the change stream.
        if (changes.size() > m_service.m_options.maxBindings)
            return reply(frame, false,
                         json{{"reason", "TooManyPostgresChanges: a channel takes at most " +
                                             std::to_string(m_service.m_options.maxBindings) +
                                             " postgres_changes bindings"}});
        // A second join of the same topic replaces the first, as in Phoenix.
        if (const auto old = m_channels.find(frame.topic); old != m_channels.end()) {
            m_service.m_registry.removeChannel(old->second.key);
            m_channels.erase(old);
        }
        Channel channel;
        // The new key also makes subscribed() ignore answers still on their way for the channel
        // just replaced.
        channel.key = g_nextChannel++;
        channel.joinRef = frame.joinRef;
        channel.token = token;
        channel.auth = std::move(auth);
        json echoed = json::array();
        for (const auto &params : changes) {
            Binding binding;
            binding.id = g_nextBinding++;
            // A binding that is not an object becomes an empty one and so fails for want of a
            // table, but it keeps its place in the echoed list.
            binding.params = params.is_object() ? params : json::object();
            describe(binding);
            json entry = binding.params;
            // Overwrites any id the client sent along.
            entry["id"] = binding.id; // echoed unchanged otherwise: clients compare field by field
            echoed.push_back(std::move(entry));
            channel.bindings.push_back(std::move(binding));
        }
        const std::uint64_t key = channel.key;
        const auto &stored = m_channels[frame.topic] = std::move(channel);
        // Sent before subscribe(), so the client has the binding ids before any system message or
        // change. The stream's answer cannot overtake it, as subscribed() waits for the mutex held
        // here.
        reply(frame, true, json{{"postgres_changes", echoed}});
        if (!stored.bindings.empty())
            subscribe(frame.topic, key);
    }

    // Reads the client's parameters into typed fields. A problem is only noted here; subscribe()
    // reports it after the join reply. Fields that are missing or not strings read as empty.
    static void describe(Binding &binding)
    {
        const auto &p = binding.params;
        auto text = [&](const char *name) {
            const auto it = p.find(name);
            return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
        };
        binding.event = text("event");
        // Only an absent schema means "public". One that is present but empty or not a string
        // stays empty and is refused below.
        binding.schema = p.contains("schema") ? text("schema") : "public";
        binding.table = text("table");
        binding.filterText = text("filter");
        if (binding.event == "*")
            binding.events = kAllEvents;
        else if (binding.event == "INSERT")
            binding.events = kInsert;
        else if (binding.event == "UPDATE")
            binding.events = kUpdate;
        else if (binding.event == "DELETE")
            binding.events = kDelete;
        else
            binding.problem = "unknown event";
        if (binding.schema.empty() || binding.table.empty() || binding.table == "*")
            binding.problem = "a schema and a table are required";
        // An empty filter text counts as no filter; one that does not parse must fail the binding,
        // as dropping it would deliver more rows than asked for.
        if (p.contains("filter") && !binding.filterText.empty()) {
            binding.filter = Filter::parse(binding.filterText);
            if (!binding.filter)
                binding.problem = "unsupported filter";
        }
    }

    static std::string unableMessage(const Binding &binding)
    {
        return "Unable to subscribe to changes with given parameters. Please check Realtime is enabled for "
               "the given "
               "connect parameters: [event: " +
               binding.event + ", schema: " + binding.schema + ", table: " + binding.table + ", filters: [" +
               binding.filterText + "]]";
    }

    // Asks the stream about every binding; the channel is registered once all are good.
    void subscribe(const std::string &topic, std::uint64_t key)
    {
        const Channel &channel = m_channels.at(topic);
        // Shared by the callbacks of one join, with a mutex of its own because they run outside
        // the connection's lock. left counts the answers still due.
        struct Pending {
            std::mutex mutex;
            std::size_t left;
            std::string failure;
            std::uint64_t fromLsn = 0;
        };
        auto pending = std::make_shared<Pending>();
        // The full count is set before the first request, so an early answer cannot bring it to
        // zero. With three bindings, the third answer is the one that calls subscribed().
        pending->left = channel.bindings.size();
        // Bindings already known to be bad end the attempt before the stream is asked anything. If
        // several are bad, the message names the last of them.
        for (const auto &binding : channel.bindings) {
            if (!binding.problem.empty()) {
                pending->failure = unableMessage(binding);
                continue;
            }
        }
        if (!pending->failure.empty())
            return send(std::nullopt, std::nullopt, topic, "system",
                        systemPayload(subTopic(topic), "postgres_changes", false, pending->failure));
        for (const auto &binding : channel.bindings) {
            SubscribeRequest request{binding.schema, binding.table, binding.filter, channel.auth.role};
            const std::string unable = unableMessage(binding);
            // The callback must not run inside this call: m_mutex is held here and subscribed()
            // locks it. Topic and key are captured by value, since the channel may be gone by the
            // time the answer comes.
            m_service.m_stream.subscribe(std::move(request),
                                         [self = shared_from_this(), topic, key, pending,
                                          unable](const std::string &failure, std::uint64_t lsn) {
                                             bool last;
                                             std::string overall;
                                             std::uint64_t fromLsn;
                                             {
                                                 std::lock_guard lock(pending->mutex);
                                                 // The first failure is kept, and the answers after
                                                 // it still count down, so the client gets one
                                                 // message per join.
                                                 if (!failure.empty() && pending->failure.empty())
                                                     pending->failure = unable;
                                                 // The channel starts where its latest binding does:
                                                 // answers of 100 and 140 give 140.
                                                 pending->fromLsn = std::max(pending->fromLsn, lsn);
                                                 last = --pending->left == 0;
                                                 overall = pending->failure;
                                                 fromLsn = pending->fromLsn;
                                             }
                                             // Called after the pending lock is released, so the
                                             // two mutexes are never held together here.
                                             if (last)
                                                 self->subscribed(topic, key, overall, fromLsn);
                                         });
        }
    }

    // On the stream's thread, once every binding was looked at.
    void subscribed(const std::string &topic, std::uint64_t key, const std::string &failure,
                    std::uint64_t fromLsn)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_channels.find(topic);
        // If the channel had key 7 and its topic was joined again as 8, the answer for 7 finds the
        // topic but not the key and is ignored.
        if (m_closed || it == m_channels.end() || it->second.key != key)
            return; // left or rejoined meanwhile
        if (!failure.empty())
            return send(std::nullopt, std::nullopt, topic, "system",
                        systemPayload(subTopic(topic), "postgres_changes", false, failure));
        it->second.fromLsn = fromLsn;
        registerChannel(it->first, it->second);
        send(std::nullopt, std::nullopt, topic, "system",
             systemPayload(subTopic(topic), "postgres_changes", true, "Subscribed to PostgreSQL"));
    }

    // Builds the channel's subscriptions from its bindings and current token, and puts them in the
    // registry. Used for the first registration and after a token refresh alike.
    void registerChannel(const std::string &topic, Channel &channel)
    {
        // Without this, registering again after a refresh would leave the subscriptions with the
        // old claims in place beside the new ones.
        m_service.m_registry.removeChannel(channel.key);
        channel.subscriptions.clear();
        for (const auto &binding : channel.bindings) {
            // Made anew, not altered, so whoever still holds an old subscription keeps reading
            // unchanged claims.
            auto s = std::make_shared<Subscription>();
            s->id = binding.id;
            s->channel = channel.key;
            s->schema = binding.schema;
            s->table = binding.table;
            s->events = binding.events;
            s->filter = binding.filter;
            s->role = channel.auth.role;
            s->claims = channel.auth.claims;
            s->socket = m_socket;
            s->vsn = m_vsn;
            s->topic = topic;
            s->fromLsn = channel.fromLsn;
            channel.subscriptions.push_back(std::move(s));
        }
        m_service.m_registry.add(channel.subscriptions);
    }

    // Swaps the token of a joined channel. A token that fails its check ends the channel. While
    // the stream's answer is pending there is nothing to register again; subscribed() then picks
    // up the new role and claims from the channel.
    void refreshToken(Channels::iterator it, const Frame &frame)
    {
        const auto token = frame.payload.find("access_token");
        if (token == frame.payload.end() || !token->is_string() ||
            token->get<std::string>() == it->second.token)
            return; // an unchanged token is ignored
        Token auth = checkToken(token->get<std::string>(), m_service.m_project.jwtSecret);
        if (!auth.failure.empty())
            return systemError(it, auth.failure);
        Channel &channel = it->second;
        channel.token = token->get<std::string>();
        channel.auth = std::move(auth);
        // Registered bindings now act with the new claims and role. What the role may select is
        // asked of every change, so a channel joined before sign-in hears its tables from here
        // on, and one whose token went back to anon hears no more of what anon may not select.
        if (!channel.subscriptions.empty())
            registerChannel(it->first, channel);
    }

    RealtimeService &m_service;
    const Vsn m_vsn;
    const std::string m_apiKey;
    mutable std::mutex m_mutex;
    std::shared_ptr<http::WebSocket> m_socket;
    Channels m_channels;
    Clock::time_point m_lastSeen = Clock::now();
    bool m_closed = false;
};

ServiceOptions ServiceOptions::fromEnvironment()
{
    ServiceOptions options;
    // Gives 0 for a variable that is unset, empty, not positive or followed by other text, and 0
    // keeps the default. "5000" is taken; "5s" and "-1" are not.
    auto number = [](const char *name) -> long long {
        const char *text = std::getenv(name);
        if (!text || !*text)
            return 0;
        char *end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        return end && *end == 0 && value > 0 ? value : 0;
    };
    if (const auto ms = number("VELLMOOR_REALTIME_HEARTBEAT_TIMEOUT_MS"))
        options.heartbeatTimeout = std::chrono::milliseconds(ms);
    if (const auto bytes = number("VELLMOOR_REALTIME_SEND_LIMIT"))
        options.sendLimit = static_cast<std::size_t>(bytes);
    return options;
}

RealtimeService::RealtimeService(const Project &project, StreamConfig stream, ServiceOptions options)
    : m_project(project), m_options(options), m_stream(std::move(stream), m_registry)
{
}

RealtimeService::~RealtimeService()
{
    stop();
}

void RealtimeService::start()
{
    m_stream.start();
    m_housekeeper = std::thread([this] { housekeep(); });
}

// Shuts down in a fixed order: the housekeeper, then the sockets, then the stream, and last the
// registry the stream works with.
void RealtimeService::stop()
{
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard lock(m_mutex);
        // Once only: the destructor runs after the server, and sockets left open then belong to
        // loops that no longer exist.
        if (m_stopping)
            return;
        m_stopping = true;
        // The list holds weak pointers, so one whose connection is already gone is skipped. The
        // strong copies keep the others alive through the calls below.
        for (auto &[raw, weak] : m_connections)
            if (auto strong = weak.lock())
                connections.push_back(std::move(strong));
    }
    // Done with the mutex released, as the housekeeper needs it to wake up and leave its loop;
    // joining it under the lock would hang.
    m_wake.notify_all();
    if (m_housekeeper.joinable())
        m_housekeeper.join();
    for (auto &connection : connections)
        connection->shutdown();
    m_stream.stop();
    // Subscriptions hold sockets, which must go while the server's loops still exist.
    m_registry.clear();
}

void RealtimeService::forget(Connection *connection)
{
    std::lock_guard lock(m_mutex);
    m_connections.erase(connection);
}

void RealtimeService::housekeep()
{
    // A quarter of the timeout, but at most a second: a 2 s timeout is looked at every 500 ms, a
    // 60 s one every second.
    const auto period =
        std::min<std::chrono::milliseconds>(std::chrono::seconds(1), m_options.heartbeatTimeout / 4);
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // An early wake-up merely brings the next check forward. stop() sets m_stopping under this
        // mutex, so the flag cannot change unnoticed between the loop's test and the wait.
        m_wake.wait_for(lock, period);
        if (m_stopping)
            break;
        std::vector<std::shared_ptr<Connection>> connections;
        for (auto &[raw, weak] : m_connections)
            if (auto strong = weak.lock())
                connections.push_back(std::move(strong));
        lock.unlock();
        const auto now = Clock::now();
        const auto nowSeconds = jwt::nowSeconds();
        for (auto &connection : connections)
            connection->check(now, nowSeconds);
        // Dropped before locking again, so a connection whose last owner this was is destroyed
        // outside the service's lock.
        connections.clear();
        lock.lock();
    }
}

// Answers the WebSocket route and the stats route; everything else gets a 404. The token is not
// looked at for an upgrade, but when a channel is joined.
void RealtimeService::handle(const http::ExchangePtr &exchange, std::string_view route)
{
    const auto &request = exchange->request();
    if (route == "/websocket" || route == "/websocket/") {
        const auto *upgrade = request.header("upgrade");
        if (!upgrade || (*upgrade != "websocket" && *upgrade != "WebSocket"))
            return exchange->reply(
                http::Response::json(400, R"({"message":"expected a websocket upgrade"})"));
        const auto vsn = request.queryParam("vsn");
        std::string apiKey;
        // The query parameter wins over the header.
        if (const auto key = request.queryParam("apikey"))
            apiKey = *key;
        else if (const auto *header = request.header("apikey"))
            apiKey = *header;
        // Only the exact version "2.0.0" selects V2; a missing or different one means V1.
        auto connection =
            std::make_shared<Connection>(*this, vsn && *vsn == "2.0.0" ? Vsn::V2 : Vsn::V1, apiKey);
        {
            // Testing the flag and adding the entry under one lock means that stop() either finds
            // this connection in the list or the request is refused.
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return exchange->reply(http::Response::json(503, R"({"message":"server stopping"})"));
            m_connections.emplace(connection.get(), connection);
        }
        return exchange->acceptWebSocket(connection);
    }
    if (route == "/api/stats" && request.method == "GET") {
        // Counts for operators and tests; the service key only.
        const auto checked = auth::checkCaller(request, m_project.jwtSecret, jwt::nowSeconds());
        if (checked.status != auth::CallerStatus::Verified || checked.caller.role != Role::ServiceRole)
            return exchange->reply(http::Response::json(401, R"({"message":"service_role token required"})"));
        std::vector<std::shared_ptr<Connection>> connections;
        {
            std::lock_guard lock(m_mutex);
            for (auto &[raw, weak] : m_connections)
                if (auto strong = weak.lock())
                    connections.push_back(std::move(strong));
        }
        std::size_t channels = 0;
        // Each call takes that connection's mutex, hence the copied list and the released service
        // lock.
        for (const auto &c : connections)
            c->counts(channels);
        return exchange->reply(
            http::Response::json(200, json{{"connections", connections.size()},
                                           {"channels", channels},
                                           {"subscriptions", m_registry.size()},
                                           {"publication_reads", m_stream.publicationReads()}}
                                          .dump()));
    }
    exchange->reply(http::Response::json(404, R"({"message":"no Route matched with those values"})"));
}

} // namespace vb::realtime
