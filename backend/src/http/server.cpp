#include "http/server.h"

#include "common/log.h"
#include "http/beast_session.h"
#include "http/request_reader.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace vb::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using detail::HeadParser;
using Parser = bhttp::request_parser<bhttp::string_body>;
using FileParser = bhttp::request_parser<bhttp::file_body>;
using Clock = std::chrono::steady_clock;

namespace {

// 16 hex digits, distinct for every request of this process: a counter through a bijective mix,
// keyed at start-up so that ids do not repeat from one run to the next.
std::string nextRequestId()
{
    static const std::uint64_t key = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = key + counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    x ^= x >> 31;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(16, '0');
    for (int i = 15; i >= 0; --i, x >>= 4)
        id[static_cast<std::size_t>(i)] = kHex[x & 0xf];
    return id;
}

// The path only: a query may carry an API key or a signed URL's token.
void logAccess(const Request &request, int status, Clock::time_point started)
{
    if (!log::enabled(log::Level::Debug))
        return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    log::debug({"http", request.id}, request.method, ' ', request.path, ' ', status, ' ', micros / 1000, '.',
               micros % 1000 / 100, " ms");
}

std::string errorJson(std::string_view message)
{
    std::string body = R"({"message":")";
    body += message; // fixed texts of this file only: no escaping needed
    body += "\"}";
    return body;
}

// A stretch of an open file as a reply body, read with pread so nothing is held in
// memory but one buffer.
struct FileSliceBody {
    struct value_type {
        value_type() = default;
        value_type(value_type &&other) noexcept
            : fd(std::exchange(other.fd, -1)), offset(other.offset), length(other.length)
        {
        }
        value_type &operator=(value_type &&other) noexcept
        {
            std::swap(fd, other.fd);
            offset = other.offset;
            length = other.length;
            return *this;
        }
        ~value_type()
        {
            if (fd >= 0)
                ::close(fd);
        }
        int fd = -1;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };

    static std::uint64_t size(const value_type &body) { return body.length; }

    class writer
    {
    public:
        using const_buffers_type = asio::const_buffer;

        template <bool isRequest, class Fields>
        writer(const bhttp::header<isRequest, Fields> &, const value_type &body) : m_body(body)
        {
        }

        void init(beast::error_code &ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code &ec)
        {
            ec = {};
            const std::uint64_t remaining = m_body.length - m_sent;
            if (remaining == 0)
                return boost::none;
            const auto amount = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, sizeof m_buffer));
            const ssize_t n =
                ::pread(m_body.fd, m_buffer, amount, static_cast<off_t>(m_body.offset + m_sent));
            if (n <= 0) {
                // A file cut short after its length was announced: the reply cannot be completed.
                ec = n < 0 ? beast::error_code(errno, beast::system_category()) : bhttp::error::short_read;
                return boost::none;
            }
            m_sent += static_cast<std::uint64_t>(n);
            return {{asio::const_buffer(m_buffer, static_cast<std::size_t>(n)), m_sent < m_body.length}};
        }

    private:
        const value_type &m_body;
        std::uint64_t m_sent = 0;
        char m_buffer[64 * 1024];
    };
};

} // namespace

namespace {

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
                                                const asio::ip::address &address)
    {
        std::lock_guard lock(count->mutex);
        const auto it = count->byAddress.try_emplace(address, 0).first;
        if (count->total >= options.maxConnections || it->second >= options.maxConnectionsPerAddress) {
            if (it->second == 0)
                count->byAddress.erase(it);
            return nullptr;
        }
        ++count->total;
        ++it->second;
        return std::make_shared<ConnectionSlot>(count, address);
    }

    ConnectionSlot(std::shared_ptr<ConnectionCount> count, asio::ip::address address)
        : m_count(std::move(count)), m_address(address)
    {
    }
    ~ConnectionSlot()
    {
        std::lock_guard lock(m_count->mutex);
        --m_count->total;
        const auto it = m_count->byAddress.find(m_address);
        if (--it->second == 0)
            m_count->byAddress.erase(it);
    }
    ConnectionSlot(const ConnectionSlot &) = delete;
    ConnectionSlot &operator=(const ConnectionSlot &) = delete;

private:
    std::shared_ptr<ConnectionCount> m_count;
    asio::ip::address m_address;
};

// Failures of accept that the next attempt would meet again at once: the process or the system
// is out of descriptors or memory, and the connection stays queued on the listening socket.
bool outOfResources(const beast::error_code &error)
{
    return error == asio::error::no_descriptors ||
           error == boost::system::errc::too_many_files_open_in_system ||
           error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

} // namespace

struct Server::Impl {
    ServerOptions options;
    Routes routes;
    std::shared_ptr<ConnectionCount> connections = std::make_shared<ConnectionCount>();
    std::vector<std::unique_ptr<asio::io_context>> loops;
    std::optional<tcp::acceptor> acceptor;
    std::optional<asio::steady_timer> acceptPause;
    std::size_t nextLoop = 0;
    std::atomic<int> requestsInFlight{0};
    std::atomic<int> openWebSockets{0};
    std::atomic<bool> stopping{false};
    // The acceptor's loop alone uses these.
    bool outOfDescriptors = false;
    std::size_t refusedSinceWarning = 0;
    Clock::time_point lastRefusalWarning{};

    void accept();
    void pauseAccepting(const beast::error_code &error);
    void take(tcp::socket socket, int loopIndex);
    void refuse(tcp::socket socket, const asio::ip::address &address);
};

class Session;

class ExchangeImpl final : public Exchange
{
public:
    ExchangeImpl(std::shared_ptr<Session> session, Request request, int loopIndex, Clock::time_point started)
        : m_session(std::move(session)), m_request(std::move(request)), m_loopIndex(loopIndex),
          m_started(started)
    {
    }
    ~ExchangeImpl() override;

    const Request &request() const override { return m_request; }
    void reply(Response response) override;
    bool clientGone() const override;
    int loopIndex() const override { return m_loopIndex; }
    void acceptWebSocket(std::shared_ptr<WebSocketHandler> handler) override;

private:
    std::shared_ptr<Session> m_session;
    Request m_request;
    int m_loopIndex;
    Clock::time_point m_started; // the head complete
    std::atomic<bool> m_answered{false};
};

class Session : public std::enable_shared_from_this<Session>
{
public:
    Session(tcp::socket socket, Server::Impl &server, int loopIndex, std::shared_ptr<ConnectionSlot> slot)
        : m_slot(std::move(slot)), m_stream(std::move(socket)), m_server(server), m_loopIndex(loopIndex)
    {
    }

    ~Session() { discardBodyFile(); }

    void start() { readHeader(); }

    int nativeHandle() { return m_stream.socket().native_handle(); }
    asio::any_io_executor executor() { return m_stream.get_executor(); }
    Server::Impl &server() { return m_server; }

    void writeResponse(Response response)
    {
        --m_server.requestsInFlight;
        if (!m_stream.socket().is_open())
            return;
        send(std::move(response), m_keepAlive && !m_server.stopping);
    }

    void upgrade(std::shared_ptr<WebSocketHandler> handler)
    {
        --m_server.requestsInFlight;
        if (!m_parser)
            return close(); // an upload is no handshake
        m_stream.expires_never();
        ++m_server.openWebSockets;
        // The websocket holds the socket from here on, and the connection's slot with it.
        detail::runWebSocket(std::move(m_stream), m_parser->release(), std::move(handler),
                             [&server = m_server, slot = std::move(m_slot)] { --server.openWebSockets; });
    }

private:
    void waitForNextRequest()
    {
        if (m_buffer.size() > 0)
            return readHeader();
        // Between requests a kept-alive connection may idle; the header clock starts
        // with the first byte of the next request.
        m_stream.expires_after(m_server.options.idleTimeout);
        m_stream.async_read_some(m_buffer.prepare(4096),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     if (ec)
                                         return self->close();
                                     self->m_buffer.commit(n);
                                     self->readHeader();
                                 });
    }

    void readHeader()
    {
        m_requestId.clear();
        m_parser.reset();
        m_fileParser.reset();
        m_headParser.emplace();
        detail::startHead(*m_headParser, m_server.options.headerLimit);
        m_stream.expires_after(m_server.options.headerTimeout);
        bhttp::async_read_header(
            m_stream, m_buffer, *m_headParser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    // Continues the parse of the head into the body the route wants: memory or a file.
    bool chooseBody(std::size_t limit)
    {
        std::optional<std::string> file;
        if (m_server.routes.bodyFile)
            file = m_server.routes.bodyFile(m_head);
        if (!file) {
            m_parser.emplace(std::move(*m_headParser));
            m_parser->body_limit(limit);
            m_headParser.reset();
            return true;
        }
        m_fileParser.emplace(std::move(*m_headParser));
        m_headParser.reset();
        m_fileParser->body_limit(limit);
        // Created for this user alone whatever the umask: an upload is nobody else's to read.
        const int fd = ::open(file->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        m_bodyFile = std::move(*file);
        beast::file opened;
        opened.native_handle(fd);
        beast::error_code ec;
        m_fileParser->get().body().reset(std::move(opened), ec);
        return !ec;
    }

    // Whichever parser holds the request now.
    template <class F> void withParser(F &&f)
    {
        if (m_fileParser)
            f(*m_fileParser);
        else
            f(*m_parser);
    }

    void onHeader(beast::error_code ec)
    {
        if (ec == bhttp::error::header_limit)
            return refuse(431, "Request header fields too large");
        if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::eof ||
            ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
            return close();
        if (ec)
            return refuse(400, "Malformed request");

        m_head = detail::requestHead(m_headParser->get());
        m_head.id = m_requestId = nextRequestId();
        m_started = Clock::now();
        // Before the body has a place to go and before any 100 Continue invites it.
        if (auto refusal = refusalFromHead())
            return refuse(std::move(*refusal));
        const std::size_t limit = m_server.routes.bodyLimit(m_head);
        if (const auto length = m_headParser->content_length(); length && *length > limit)
            return refuse(413, "Payload too large");
        if (!chooseBody(limit))
            return refuse(500, "Cannot store the request body");

        bool done = false;
        withParser([&](auto &parser) { done = parser.is_done(); });
        if (done)
            return dispatch();
        const auto *expect = m_head.header("expect");
        if (expect && beast::iequals(*expect, "100-continue")) {
            static const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
            m_stream.expires_after(m_server.options.writeTimeout);
            asio::async_write(m_stream, asio::buffer(continueLine),
                              [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                                  if (writeError)
                                      return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody()
    {
        m_stream.expires_after(m_server.options.bodyTimeout);
        withParser([this](auto &parser) {
            bhttp::async_read(
                m_stream, m_buffer, parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                    if (ec == bhttp::error::body_limit)
                        return self->refuse(413, "Payload too large");
                    if (ec == beast::error::timeout || ec == asio::error::eof ||
                        ec == bhttp::error::end_of_stream || ec == asio::error::connection_reset)
                        return self->close();
                    if (ec)
                        return self->refuse(400, "Malformed request body");
                    self->dispatch();
                });
        });
    }

    void dispatch()
    {
        m_stream.expires_never();
        if (m_fileParser) {
            auto &message = m_fileParser->get();
            m_keepAlive = message.keep_alive();
            message.body().close();
            m_fileParser.reset();
            // From here the request owns the file.
            m_head.bodyFile = std::exchange(m_bodyFile, {});
        } else {
            auto &message = m_parser->get();
            m_keepAlive = message.keep_alive();
            m_head.body = std::move(message.body());
        }
        ++m_server.requestsInFlight;
        auto exchange =
            std::make_shared<ExchangeImpl>(shared_from_this(), std::move(m_head), m_loopIndex, m_started);
        // A handler's fault answers its own request with an error; it must not end the process
        // and with it every other client's requests.
        try {
            m_server.routes.handle(exchange);
        } catch (const std::exception &error) {
            const Request &request = exchange->request();
            log::error({"http", request.id}, request.method, ' ', request.path, " failed: ", error.what());
            exchange->reply(Response::json(500, errorJson("The request could not be handled.")));
        }
    }

    // The route's answer to the head alone, if it refuses the request from that.
    std::optional<Response> refusalFromHead()
    {
        if (!m_server.routes.refuseEarly)
            return std::nullopt;
        try {
            return m_server.routes.refuseEarly(m_head);
        } catch (const std::exception &error) {
            log::error({"http", m_requestId}, m_head.method, ' ', m_head.path, " failed: ", error.what());
            return Response::json(500, errorJson("The request could not be handled."));
        }
    }

    // Answers a request the layer itself cannot accept, then closes the connection.
    void refuse(int status, std::string_view message) { refuse(Response::json(status, errorJson(message))); }

    // Answers a request that is not read any further, then closes the connection.
    void refuse(Response response)
    {
        if (m_requestId.empty()) {
            // Refused before its head was complete: an id still lets the client quote the refusal.
            m_requestId = nextRequestId();
            log::debug({"http", m_requestId}, "refused before the head was complete: ", response.status);
        } else {
            logAccess(m_head, response.status, m_started);
        }
        discardBodyFile();
        send(std::move(response), false);
    }

    // Removes the file of a body that did not arrive whole.
    void discardBodyFile()
    {
        if (m_fileParser) {
            m_fileParser->get().body().close();
            m_fileParser.reset();
        }
        if (!m_bodyFile.empty())
            ::unlink(m_bodyFile.c_str());
        m_bodyFile.clear();
    }

    void send(Response response, bool keepAlive)
    {
        if (response.bodyFile) {
            FileSliceBody::value_type body;
            body.fd = ::open(response.bodyFile->path.c_str(), O_RDONLY | O_CLOEXEC);
            if (body.fd < 0) {
                log::error({"http", m_requestId}, "cannot open the reply's file ", response.bodyFile->path,
                           ": ", std::strerror(errno));
                return send(Response::json(500, errorJson("Internal error")), keepAlive);
            }
            body.offset = response.bodyFile->offset;
            body.length = response.bodyFile->length;
            auto message = std::make_shared<bhttp::response<FileSliceBody>>(
                static_cast<bhttp::status>(response.status), 11);
            message->body() = std::move(body);
            return write(std::move(message), response.headers, keepAlive);
        }
        auto message = std::make_shared<bhttp::response<bhttp::string_body>>(
            static_cast<bhttp::status>(response.status), 11);
        message->body() = std::move(response.body);
        write(std::move(message), response.headers, keepAlive);
    }

    template <class Message>
    void write(std::shared_ptr<Message> message, const Headers &headers, bool keepAlive)
    {
        for (auto &[name, value] : headers)
            message->insert(name, value);
        if (!m_requestId.empty())
            message->set("x-request-id", m_requestId);
        message->keep_alive(keepAlive);
        message->prepare_payload();
        m_stream.expires_after(m_server.options.writeTimeout);
        bhttp::async_write(
            m_stream, *message,
            [self = shared_from_this(), message, keepAlive](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                if (keepAlive)
                    return self->waitForNextRequest();
                self->lingeringClose();
            });
    }

    // Closing a socket with unread input resets it, and the client may never see the
    // refusal it was just sent; read and drop what is still coming for a short while.
    void lingeringClose()
    {
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        m_stream.expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain()
    {
        m_buffer.clear();
        m_stream.async_read_some(m_buffer.prepare(std::size_t{64} * 1024),
                                 [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                     self->m_drained += n;
                                     if (ec || self->m_drained > std::size_t{4} * 1024 * 1024)
                                         return self->close();
                                     self->drain();
                                 });
    }

    void close()
    {
        discardBodyFile();
        beast::error_code ignored;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        m_stream.socket().close(ignored);
    }

    std::shared_ptr<ConnectionSlot> m_slot; // first: given back once the socket below is closed
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<HeadParser> m_headParser;
    std::optional<Parser> m_parser;
    std::optional<FileParser> m_fileParser;
    std::string m_bodyFile; // the body's file while it is being received
    Request m_head;
    std::string m_requestId; // of the request being read or answered
    Clock::time_point m_started;
    Server::Impl &m_server;
    int m_loopIndex;
    bool m_keepAlive = false;
    std::size_t m_drained = 0;
};

ExchangeImpl::~ExchangeImpl()
{
    if (!m_request.bodyFile.empty())
        ::unlink(m_request.bodyFile.c_str());
    // A service that dropped a request without answering must not leave its client hanging.
    if (!m_answered && !m_session->server().stopping)
        reply(Response::json(500, errorJson("Internal error")));
}

void ExchangeImpl::reply(Response response)
{
    if (m_answered.exchange(true))
        return;
    logAccess(m_request, response.status, m_started);
    // Most replies are made on the connection's own loop, from a database result: write at
    // once rather than queue a handler and wake the loop again for it.
    asio::dispatch(m_session->executor(), [session = m_session, response = std::move(response)]() mutable {
        session->writeResponse(std::move(response));
    });
}

bool ExchangeImpl::clientGone() const
{
    char probe;
    const ssize_t n = ::recv(m_session->nativeHandle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return false;
    if (n == 0)
        return true;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void ExchangeImpl::acceptWebSocket(std::shared_ptr<WebSocketHandler> handler)
{
    if (m_answered.exchange(true))
        return;
    logAccess(m_request, 101, m_started);
    asio::post(m_session->executor(), [session = m_session, handler = std::move(handler)]() mutable {
        session->upgrade(std::move(handler));
    });
}

void Server::Impl::accept()
{
    auto &target = *loops[nextLoop];
    const int index = static_cast<int>(nextLoop);
    nextLoop = (nextLoop + 1) % loops.size();
    acceptor->async_accept(target, [this, index](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open())
            return;
        if (outOfResources(ec))
            return pauseAccepting(ec);
        if (!ec) {
            if (std::exchange(outOfDescriptors, false))
                log::info("http", "accepting connections again");
            take(std::move(socket), index);
        }
        accept();
    });
}

// The connection that could not be taken is still ready on the listening socket, so accepting
// again at once fails again at once, as fast as the loop turns. Waiting lets connections close
// meanwhile; new ones queue in the listen backlog.
void Server::Impl::pauseAccepting(const beast::error_code &error)
{
    if (!std::exchange(outOfDescriptors, true))
        log::warning("http", "cannot accept connections with ", connections->open(),
                     " open: ", error.message(), "; trying again every ", options.acceptPause.count(), " ms");
    acceptPause->expires_after(options.acceptPause);
    acceptPause->async_wait([this](beast::error_code waitError) {
        if (!waitError && acceptor->is_open())
            accept();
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
    auto slot = ConnectionSlot::take(connections, options, address);
    if (!slot)
        return refuse(std::move(socket), address);
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), *this, loopIndex, std::move(slot))->start();
}

// A connection over a cap is not served. Its socket is new and its send buffer empty, so the
// short answer goes out without waiting, and the descriptor is free again at once.
void Server::Impl::refuse(tcp::socket socket, const asio::ip::address &address)
{
    static const std::string answer = [] {
        const std::string body = errorJson("Too many connections");
        return "HTTP/1.1 503 Service Unavailable\r\ncontent-type: application/json\r\ncontent-length: " +
               std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
    }();
    (void)!::send(socket.native_handle(), answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    beast::error_code ignored;
    socket.close(ignored);
    // One line now and then, however many are refused.
    ++refusedSinceWarning;
    if (Clock::now() - lastRefusalWarning < std::chrono::seconds(10))
        return;
    log::warning("http", "refused ", refusedSinceWarning, " connection(s) over the caps of ",
                 options.maxConnections, " open and ", options.maxConnectionsPerAddress,
                 " from one address; the latest from ", address.to_string());
    refusedSinceWarning = 0;
    lastRefusalWarning = Clock::now();
}

std::uint64_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur;
}

Server::Server(ServerOptions options, Routes routes) : m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    m_impl->routes = std::move(routes);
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
    impl.acceptPause.emplace(*impl.loops[0]);
    impl.acceptor->open(endpoint.protocol());
    impl.acceptor->set_option(asio::socket_base::reuse_address(true));
    impl.acceptor->bind(endpoint, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + impl.options.host + ":" +
                                 std::to_string(impl.options.port) + ": " + ec.message());
    impl.acceptor->listen(asio::socket_base::max_listen_connections);
}

std::uint16_t Server::port() const
{
    return m_impl->acceptor ? m_impl->acceptor->local_endpoint().port() : 0;
}

int Server::loopCount() const
{
    return static_cast<int>(m_impl->loops.size());
}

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
    signals.async_wait([&](beast::error_code, int) {
        std::lock_guard lock(mutex);
        stopRequested = true;
        signalled.notify_all();
    });
    impl.accept();

    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    std::vector<std::thread> threads;
    for (auto &loop : impl.loops) {
        guards.push_back(asio::make_work_guard(*loop));
        threads.emplace_back([&loop] { loop->run(); });
    }
    {
        std::unique_lock lock(mutex);
        signalled.wait(lock, [&] { return stopRequested; });
    }

    asio::post(*impl.loops[0], [&impl] {
        impl.acceptor->close();
        impl.acceptPause->cancel();
    });
    // Whatever the services close here still needs the loops: for the close frames, and for the
    // sockets to end and let go of their handlers.
    if (beforeStop)
        beforeStop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((impl.requestsInFlight > 0 || impl.openWebSockets > 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    impl.stopping = true;
    for (auto &loop : impl.loops)
        loop->stop();
    for (auto &thread : threads)
        thread.join();
}

} // namespace vb::http
