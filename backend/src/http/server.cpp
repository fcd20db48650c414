/*
 * Accepts connections and spreads them over several event loops, each run by one thread. Loop 0
 * also carries the acceptor, its pause timer and the signals, so their handlers do not run at the
 * same time. An accepted socket passes through take, which either gets it a slot and starts a
 * session or has it refused. listen must come before runUntilSignal, which starts the threads,
 * blocks its caller until a signal and then takes everything down in order.
 */
#include "http/server.h"

#include "http/server_impl.h"
#include "http/tls_context.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace vb::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Keeps one accept waiting at a time; its handler starts the next. The new socket belongs to
// `target`, chosen in turn (0, 1, 0 with two loops), while the handler itself runs on the
// acceptor's loop.
void Server::Impl::accept()
{
    auto &target = *loops[nextLoop];
    const int index = static_cast<int>(nextLoop);
    nextLoop = (nextLoop + 1) % loops.size();
    acceptor->async_accept(target, [this, index](beast::error_code ec, tcp::socket socket) {
        // A connection can complete just before the acceptor closes and arrive here without an
        // error, hence the second test.
        if (ec == asio::error::operation_aborted || !acceptor->is_open())
            return;
        // Accepting again at once would fail the same way and spin, so the next accept is left to
        // the pause's callback.
        if (detail::outOfResources(ec))
            return acceptPause->wait(ec, *connections, [this] {
                if (acceptor->is_open())
                    accept();
            });
        if (!ec) {
            acceptPause->accepted();
            take(std::move(socket), index);
        }
        accept();
    });
}

// Each wait delivers one signal, so it is set up again after the reload. Cancelling it gives an
// error, which ends the chain.
void Server::Impl::reloadOnHangup()
{
    hangup->async_wait([this](beast::error_code ec, int) {
        if (ec)
            return;
        options.tls->reload();
        reloadOnHangup();
    });
}

void Server::Impl::take(tcp::socket socket, int loopIndex)
{
    beast::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec)
        return; // gone already
    auto address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    auto slot = detail::ConnectionSlot::take(connections, options, address);
    if (!slot)
        return refusals.refuse(std::move(socket), address, options);
    socket.set_option(tcp::no_delay(true), ec);
    detail::startSession(std::move(socket), *this, loopIndex, std::move(slot));
}

Server::Server(ServerOptions options, Routes routes) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->routes = std::move(routes);
    // Zero or fewer loops still give one, since loops[0] is used throughout. The hint 1 tells Asio
    // that a single thread runs each loop.
    for (int i = 0; i < std::max(1, m_impl->options.loops); ++i)
        m_impl->loops.push_back(std::make_unique<asio::io_context>(1));
}

Server::~Server() = default;

void Server::listen()
{
    auto &impl = *m_impl;
    beast::error_code ec;
    const auto address = asio::ip::make_address(impl.options.host, ec);
    if (ec)
        throw std::runtime_error("not an IP address: " + impl.options.host);
    const tcp::endpoint endpoint(address, impl.options.port);
    impl.acceptor.emplace(*impl.loops[0]);
    impl.acceptPause.emplace(*impl.loops[0], impl.options.acceptPause);
    impl.acceptor->open(endpoint.protocol());
    // Has to be set before bind; it lets a restarted server take the port while old connections
    // still linger in TIME_WAIT.
    impl.acceptor->set_option(asio::socket_base::reuse_address(true));
    impl.acceptor->bind(endpoint, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + impl.options.host + ":" +
                                 std::to_string(impl.options.port) + ": " + ec.message());
    impl.acceptor->listen(asio::socket_base::max_listen_connections);
    // Caught from here on: a SIGHUP that comes before the loops run waits for them.
    if (impl.options.tls) {
        impl.hangup.emplace(*impl.loops[0], SIGHUP);
        impl.reloadOnHangup();
    }
}

// 0 before listen; afterwards the real port, also when port 0 left the choice to the system.
std::uint16_t Server::port() const
{
    return m_impl->acceptor ? m_impl->acceptor->local_endpoint().port() : 0;
}

int Server::loopCount() const
{
    return static_cast<int>(m_impl->loops.size());
}

// Throws std::out_of_range for a bad index; a negative one becomes a huge unsigned value and is
// caught as well.
asio::io_context &Server::loop(int index)
{
    return *m_impl->loops.at(static_cast<std::size_t>(index));
}

void Server::runUntilSignal(const std::function<void()> &beforeStop)
{
    auto &impl = *m_impl;
    std::mutex mutex;
    std::condition_variable signalled;
    bool stopRequested = false;

    asio::signal_set signals(*impl.loops[0], SIGINT, SIGTERM);
    // Runs on loop 0's thread while the caller waits below, so the flag is set under the mutex.
    signals.async_wait([&](beast::error_code, int) {
        std::lock_guard lock(mutex);
        stopRequested = true;
        signalled.notify_all();
    });
    impl.accept();

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
    for (auto &loop : impl.loops) {
        // A loop with nothing to do would return from run at once; the guard keeps it there until
        // stop.
        guards.push_back(asio::make_work_guard(*loop));
        threads.emplace_back([&loop] { loop->run(); });
    }
    {
        std::unique_lock lock(mutex);
        // The predicate covers a signal that came before this wait began.
        signalled.wait(lock, [&] { return stopRequested; });
    }

    // Posted rather than called here, because the acceptor's handlers run on loop 0 and must not
    // meet a close from another thread.
    asio::post(*impl.loops[0], [&impl] {
        impl.acceptor->close();
        impl.acceptPause->cancel();
        if (impl.hangup)
            impl.hangup->cancel();
    });
    // Whatever the services close here still needs the loops: for the close frames, and for the
    // sockets to end and let go of their handlers.
    if (beforeStop)
        beforeStop();
    // The five seconds start once beforeStop has returned; what is still open after them is cut
    // off by the stop below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((impl.requestsInFlight > 0 || impl.openWebSockets > 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    impl.stopping = true;
    for (auto &loop : impl.loops)
        loop->stop();
    // The threads are joined before the locals go, since the loops' handlers refer to them.
    for (auto &thread : threads)
        thread.join();
}

} // namespace vb::http
