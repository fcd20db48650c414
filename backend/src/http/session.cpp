// One connection's requests, from the first byte of a head to the last of its reply, and the
// exchange a service answers through; apart from the listener (server.cpp), which only accepts
// connections and hands each to a session here.
#include "common/log.h"
#include "http/beast_session.h"
#include "http/file_slice_body.h"
#include "http/request_reader.h"
#include "http/server_impl.h"
#include "http/tls_context.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace vb::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using detail::ConnectionSlot;
using detail::FileSliceBody;
using detail::HeadParser;
using Parser = bhttp::request_parser<bhttp::string_body>;
using FileParser = bhttp::request_parser<bhttp::file_body>;
using Clock = std::chrono::steady_clock;
using detail::TlsStream;
// A connection's bytes: as they come, or through TLS.
using Streams = std::variant<beast::tcp_stream, TlsStream>;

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

} // namespace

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
    // With `tls`, the connection is served through TLS with that context.
    Session(tcp::socket socket, Server::Impl &server, int loopIndex, std::shared_ptr<ConnectionSlot> slot,
            std::shared_ptr<asio::ssl::context> tls)
        : m_slot(std::move(slot)), m_tls(std::move(tls)),
          m_stream(makeStream(std::move(socket), m_tls.get())), m_server(server), m_loopIndex(loopIndex)
    {
    }

    ~Session() { discardBodyFile(); }

    void start()
    {
        auto *tls = std::get_if<TlsStream>(&m_stream);
        if (!tls)
            return readHeader();
        // Under the header clock: a client that never completes the handshake holds its slot no
        // longer than one that never completes a head.
        tcpStream().expires_after(m_server.options.headerTimeout);
        tls->async_handshake(
            asio::ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
                if (ec) {
                    log::debug("http", "TLS handshake with ", self->m_slot->address().to_string(),
                               " failed: ", ec.message());
                    return self->close();
                }
                self->readHeader();
            });
    }

    int nativeHandle() { return tcpStream().socket().native_handle(); }
    asio::any_io_executor executor() { return tcpStream().get_executor(); }
    Server::Impl &server() { return m_server; }

    void writeResponse(Response response)
    {
        --m_server.requestsInFlight;
        if (!tcpStream().socket().is_open())
            return;
        send(std::move(response), m_keepAlive && !m_server.stopping);
    }

    void upgrade(std::shared_ptr<WebSocketHandler> handler)
    {
        --m_server.requestsInFlight;
        if (!m_parser)
            return close(); // an upload is no handshake
        tcpStream().expires_never();
        ++m_server.openWebSockets;
        // The websocket holds the socket from here on, and the connection's slot and TLS context with it.
        withStream([&](auto &stream) {
            detail::runWebSocket(
                std::move(stream), m_parser->release(), std::move(handler),
                [&server = m_server, slot = std::move(m_slot), tls = m_tls] { --server.openWebSockets; });
        });
    }

private:
    static Streams makeStream(tcp::socket socket, asio::ssl::context *tls)
    {
        if (tls)
            return Streams(std::in_place_type<TlsStream>, beast::tcp_stream(std::move(socket)), *tls);
        return Streams(std::in_place_type<beast::tcp_stream>, std::move(socket));
    }

    // The connection's TCP stream, under TLS or not: its clock and its socket.
    beast::tcp_stream &tcpStream()
    {
        return std::visit([](auto &stream) -> beast::tcp_stream & { return beast::get_lowest_layer(stream); },
                          m_stream);
    }

    template <class F> void withStream(F &&f) { std::visit(std::forward<F>(f), m_stream); }

    void waitForNextRequest()
    {
        if (m_buffer.size() > 0)
            return readHeader();
        // Between requests a kept-alive connection may idle; the header clock starts
        // with the first byte of the next request.
        tcpStream().expires_after(m_server.options.idleTimeout);
        withStream([this](auto &stream) {
            stream.async_read_some(m_buffer.prepare(4096),
                                   [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                       if (ec)
                                           return self->close();
                                       self->m_buffer.commit(n);
                                       self->readHeader();
                                   });
        });
    }

    void readHeader()
    {
        m_requestId.clear();
        m_parser.reset();
        m_fileParser.reset();
        m_headParser.emplace();
        detail::startHead(*m_headParser, m_server.options.headerLimit);
        tcpStream().expires_after(m_server.options.headerTimeout);
        withStream([this](auto &stream) {
            bhttp::async_read_header(
                stream, m_buffer, *m_headParser,
                [self = shared_from_this()](beast::error_code ec, std::size_t headBytes) {
                    self->onHeader(ec, headBytes);
                });
        });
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

    void onHeader(beast::error_code ec, std::size_t headBytes)
    {
        if (ec == bhttp::error::header_limit ||
            (!ec && !detail::headWithinLimit(headBytes, m_server.options.headerLimit)))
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
            tcpStream().expires_after(m_server.options.writeTimeout);
            withStream([this](auto &stream) {
                asio::async_write(stream, asio::buffer(continueLine),
                                  [self = shared_from_this()](beast::error_code writeError, std::size_t) {
                                      if (writeError)
                                          return self->close();
                                      self->readBody();
                                  });
            });
            return;
        }
        readBody();
    }

    void readBody()
    {
        tcpStream().expires_after(m_server.options.bodyTimeout);
        withStream([this](auto &stream) { withParser([&](auto &parser) { readBody(stream, parser); }); });
    }

    template <class Stream, class BodyParser> void readBody(Stream &stream, BodyParser &parser)
    {
        bhttp::async_read(stream, m_buffer, parser,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec == bhttp::error::body_limit)
                                  return self->refuse(413, "Payload too large");
                              if (ec == beast::error::timeout || ec == asio::error::eof ||
                                  ec == bhttp::error::end_of_stream || ec == asio::error::connection_reset)
                                  return self->close();
                              if (ec)
                                  return self->refuse(400, "Malformed request body");
                              self->dispatch();
                          });
    }

    void dispatch()
    {
        tcpStream().expires_never();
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
        m_head.clientAddress = m_slot->address().to_string();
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
        tcpStream().expires_after(m_server.options.writeTimeout);
        withStream([&](auto &stream) {
            bhttp::async_write(
                stream, *message,
                [self = shared_from_this(), message, keepAlive](beast::error_code ec, std::size_t) {
                    if (ec)
                        return self->close();
                    if (keepAlive)
                        return self->waitForNextRequest();
                    self->lingeringClose();
                });
        });
    }

    // Closing a socket with unread input resets it, and the client may never see the
    // refusal it was just sent; read and drop what is still coming for a short while. Under TLS
    // too what comes is dropped unread, as the bytes on the wire that it is.
    void lingeringClose()
    {
        beast::error_code ignored;
        tcpStream().socket().shutdown(tcp::socket::shutdown_send, ignored);
        tcpStream().expires_after(std::chrono::seconds(2));
        drain();
    }

    void drain()
    {
        m_buffer.clear();
        tcpStream().async_read_some(m_buffer.prepare(std::size_t{64} * 1024),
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
        tcpStream().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcpStream().socket().close(ignored);
    }

    std::shared_ptr<ConnectionSlot> m_slot;    // first: given back once the socket below is closed
    std::shared_ptr<asio::ssl::context> m_tls; // what m_stream's TLS, if any, was made with
    Streams m_stream;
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
    // Under TLS a client's close_notify is bytes like a next request's: it is seen as gone only
    // once the connection itself has ended.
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

void detail::startSession(tcp::socket socket, Server::Impl &server, int loopIndex,
                          std::shared_ptr<ConnectionSlot> slot)
{
    auto tls = server.options.tls ? server.options.tls->current() : nullptr;
    std::make_shared<Session>(std::move(socket), server, loopIndex, std::move(slot), std::move(tls))->start();
}

} // namespace vb::http
