// Private to the HTTP layer: the server's state, shared by the listener (server.cpp), which
// accepts connections, and the sessions (session.cpp), which serve them; apart so that each
// of the two reads on its own.
#pragma once

#include "http/connection_limits.h"
#include "http/server.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace vb::http {

struct Server::Impl {
    ServerOptions options;
    Routes routes;
    std::shared_ptr<detail::ConnectionCount> connections = std::make_shared<detail::ConnectionCount>();
    std::vector<std::unique_ptr<boost::asio::io_context>> loops;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    std::optional<detail::AcceptPause> acceptPause;
    std::optional<boost::asio::signal_set> hangup; // SIGHUP, with TLS: the certificate read again
    std::size_t nextLoop = 0;
    std::atomic<int> requestsInFlight{0};
    std::atomic<int> openWebSockets{0};
    std::atomic<bool> stopping{false};
    detail::Refusals refusals; // the acceptor's loop alone uses it

    void accept();
    void reloadOnHangup();
    void take(boost::asio::ip::tcp::socket socket, int loopIndex);
};

namespace detail {

// Serves the requests of a connection just accepted until it closes or becomes a websocket; the
// connection's slot is given back with its socket.
void startSession(boost::asio::ip::tcp::socket socket, Server::Impl &server, int loopIndex,
                  std::shared_ptr<ConnectionSlot> slot);

} // namespace detail

} // namespace vb::http
