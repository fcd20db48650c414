// Private to the HTTP layer: how many connections the server holds and what it does when it may
// hold no more, whether over its own caps or out of descriptors. Apart from the sessions, which
// only carry a slot, and from the listener, which only asks.
#pragma once

#include "http/server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vb::http::detail {

namespace asio = boost::asio;

// The connections open at once, over all and by client address. Every slot shares it: the last
// holder of a websocket may let go of it after the server is gone.
struct ConnectionCount {
    std::mutex mutex;
    std::size_t total = 0;
    std::map<asio::ip::address, std::size_t> byAddress;

    std::size_t open()
    {
        std::lock_guard lock(mutex);
        return total;
    }
};

// An open connection's place under the caps. It is given back when the connection's socket is
// closed: when its session, or the websocket the session became, is destroyed.
class ConnectionSlot
{
public:
    // nullptr when the server or the address already holds as many connections as it may.
    static std::shared_ptr<ConnectionSlot> take(const std::shared_ptr<ConnectionCount> &count,
                                                const ServerOptions &options,
                                                const asio::ip::address &address);

    ConnectionSlot(std::shared_ptr<ConnectionCount> count, asio::ip::address address)
        : m_count(std::move(count)), m_address(address)
    {
    }
    ~ConnectionSlot();
    ConnectionSlot(const ConnectionSlot &) = delete;
    ConnectionSlot &operator=(const ConnectionSlot &) = delete;

    const asio::ip::address &address() const { return m_address; }

private:
    std::shared_ptr<ConnectionCount> m_count;
    asio::ip::address m_address;
};

// Failures of accept that the next attempt would meet again at once: the process or the system
// is out of descriptors or memory, and the connection stays queued on the listening socket.
bool outOfResources(const boost::system::error_code &error);

// Accepting held back after such a failure. The connection that could not be taken is still
// ready on the listening socket, so accepting again at once fails again at once, as fast as the
// loop turns. Waiting lets connections close meanwhile; new ones queue in the listen backlog.
// The acceptor's loop alone uses it.
class AcceptPause
{
public:
    AcceptPause(asio::io_context &loop, std::chrono::milliseconds pause) : m_timer(loop), m_pause(pause) {}

    // Calls `resume` once the pause is over, unless it is cancelled first. The first pause after
    // a connection was accepted is logged, with the connections open.
    void wait(const boost::system::error_code &error, ConnectionCount &connections,
              std::function<void()> resume);
    // A connection was accepted: the end of a spell of pauses is logged.
    void accepted();
    void cancel() { m_timer.cancel(); }

private:
    asio::steady_timer m_timer;
    std::chrono::milliseconds m_pause;
    bool m_outOfDescriptors = false;
};

// A connection over a cap is not served. Its socket is new and its send buffer empty, so the
// short answer goes out without waiting, and the descriptor is free again at once. The acceptor's
// loop alone uses it.
class Refusals
{
public:
    void refuse(asio::ip::tcp::socket socket, const asio::ip::address &address, const ServerOptions &options);

private:
    std::size_t m_sinceWarning = 0;
    std::chrono::steady_clock::time_point m_lastWarning{};
};

} // namespace vb::http::detail
