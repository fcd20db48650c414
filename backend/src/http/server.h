// The HTTP/WebSocket listener: Beast and Asio stay behind this header.
#pragma once

#include "http/message.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace boost::asio {
class io_context;
}

namespace vb::http {

class TlsContext;

// The far end of an upgraded connection; safe to use from any thread.
class WebSocket
{
public:
    virtual ~WebSocket() = default;
    // Queues a text frame. A peer that lets more than the send limit pile up is cut off
    // with close code 1008 rather than growing memory without bound.
    virtual void send(std::string text) = 0;
    virtual void close() = 0;
    // Closes with a code (RFC 6455, e.g. 1008) and a short reason once queued frames are out.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    // Bytes allowed to wait in the send queue; the default suits a few large rows.
    virtual void setSendLimit(std::size_t bytes) = 0;
};

// What a service does with an upgraded connection. Called on the connection's loop.
class WebSocketHandler
{
public:
    virtual ~WebSocketHandler() = default;
    virtual void onOpen(std::shared_ptr<WebSocket> socket) = 0;
    virtual void onMessage(std::string text) = 0;
    virtual void onClose() = 0;
};

// One request waiting for its reply. Replies may come from any thread, once.
class Exchange
{
public:
    virtual ~Exchange() = default;
    virtual const Request &request() const = 0;
    virtual void reply(Response response) = 0;
    // True when the client has closed its side: work it asked for need not run.
    virtual bool clientGone() const = 0;
    // The event loop this request belongs to; services keep per-loop resources.
    virtual int loopIndex() const = 0;
    // Answers a WebSocket upgrade request with 101 and hands the connection over.
    virtual void acceptWebSocket(std::shared_ptr<WebSocketHandler> handler) = 0;
};
using ExchangePtr = std::shared_ptr<Exchange>;

struct ServerOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    int loops = 2;
    std::size_t headerLimit = std::size_t{16} * 1024;
    std::chrono::milliseconds headerTimeout{10'000}; // first byte to end of headers
    std::chrono::milliseconds idleTimeout{30'000};   // keep-alive wait for the next request
    std::chrono::milliseconds bodyTimeout{60'000};
    std::chrono::milliseconds writeTimeout{60'000};
    // Connections open at once, HTTP and WebSocket alike: over all, and from one client address.
    // One more is answered 503 and closed before anything of it is read.
    std::size_t maxConnections = 1024;
    std::size_t maxConnectionsPerAddress = 128;
    // Out of file descriptors, accepting waits this long before it tries again.
    std::chrono::milliseconds acceptPause{250};
    // When set, every connection is served through TLS only, and SIGHUP has the certificate read again.
    std::shared_ptr<TlsContext> tls;
};

struct Routes {
    // Largest body accepted for a request, decided from its head (body still empty).
    std::function<std::size_t(const Request &head)> bodyLimit;
    std::function<void(ExchangePtr)> handle;
    // A path for a new file that receives the body instead of memory, or nullopt. The
    // file must not exist yet; it is removed again when the body does not arrive whole.
    std::function<std::optional<std::string>(const Request &head)> bodyFile;
    // An answer decided from the head alone, or nullopt to go on to the body. A request answered
    // here has none of its body read into memory or a file, is sent no 100 Continue, and its
    // connection closes after the answer.
    std::function<std::optional<Response>(const Request &head)> refuseEarly;
};

// Raises this process's limit of open file descriptors (the soft limit) as far as the hard limit
// lets it: every connection holds one. Returns the limit in force afterwards.
std::uint64_t raiseDescriptorLimit();

class Server
{
public:
    Server(ServerOptions options, Routes routes);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds the listening socket; throws std::runtime_error when the address is taken.
    void listen();
    std::uint16_t port() const;
    int loopCount() const;
    boost::asio::io_context &loop(int index);

    // Serves on the loops' threads until SIGINT or SIGTERM. Then stops accepting, calls
    // `beforeStop` while the loops still run, lets replies in flight finish and websockets
    // close (up to a few seconds together) and returns.
    void runUntilSignal(const std::function<void()> &beforeStop = {});

    struct Impl; // opaque; public only so the sessions of session.cpp can name it

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace vb::http
