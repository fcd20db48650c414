// /realtime/v1: the Phoenix websocket of hosted Realtime, postgres_changes only.
// Channels join with their bindings and token; the change stream feeds them.
#pragma once

#include "common/project.h"
#include "http/server.h"
#include "realtime/registry.h"
#include "realtime/stream.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace vb::realtime {

struct ServiceOptions {
    // A socket that sends nothing (clients heartbeat every 25 s) for this long is closed.
    std::chrono::milliseconds heartbeatTimeout{60'000};
    std::size_t sendLimit = std::size_t{16} * 1024 * 1024; // bytes waiting per socket before it is cut off
    std::size_t maxChannels = 100; // joined at once on one socket, as hosted Realtime allows
    std::size_t maxBindings = 100; // postgres_changes bindings of one channel

    // Defaults, with VELLMOOR_REALTIME_HEARTBEAT_TIMEOUT_MS and VELLMOOR_REALTIME_SEND_LIMIT
    // (bytes) for tests that cannot wait a minute or fill 16 MiB.
    static ServiceOptions fromEnvironment();
};

class RealtimeService
{
public:
    RealtimeService(const Project &project, StreamConfig stream, ServiceOptions options);
    ~RealtimeService();

    // Starts the change stream; throws std::runtime_error when it cannot.
    void start();
    // Closes every socket and ends the stream; PostgreSQL may stop afterwards. Runs while the
    // server's loops still do (the close frames go through them); later calls do nothing.
    void stop();

    // `route` is the path after /realtime/v1.
    void handle(const http::ExchangePtr &exchange, std::string_view route);

    class Connection; // one websocket; public for the .cpp's helpers

private:
    friend class Connection;
    void housekeep();
    void forget(Connection *connection);

    const Project &m_project;
    ServiceOptions m_options;
    Registry m_registry;
    ChangeStream m_stream;

    std::mutex m_mutex;
    std::map<Connection *, std::weak_ptr<Connection>> m_connections;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_housekeeper;
};

} // namespace vb::realtime
