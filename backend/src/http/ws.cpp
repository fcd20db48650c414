/*
 * Runs a websocket from the HTTP upgrade to its end, over plain TCP or TLS. Once the handshake is
 * accepted, read() rearms itself after each message it passes to the handler. send() and close()
 * touch only atomics on the caller's thread and post the rest to the socket's executor, where the
 * outbox and the plain flags are used. Writes go out one at a time, and the close frame waits for
 * the outbox to empty. Failures and a finished close lead to end(), which acts once.
 */
#include "http/beast_session.h"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

namespace vb::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Bounds one incoming message to 1048576 bytes; a longer one fails the read and so ends the
// session.
constexpr std::size_t kMessageLimit = std::size_t{1024} * 1024;
constexpr std::size_t kDefaultSendLimit = std::size_t{16} * 1024 * 1024;

// Over a plain TCP stream or over TLS.
template <class Stream>
class WebSocketSession final : public WebSocket, public std::enable_shared_from_this<WebSocketSession<Stream>>
{
public:
    WebSocketSession(Stream stream, std::shared_ptr<WebSocketHandler> handler, std::function<void()> onEnd)
        : m_socket(std::move(stream)), m_handler(std::move(handler)), m_onEnd(std::move(onEnd))
    {
    }

    // The session must already be owned by a shared_ptr: each pending operation holds a reference,
    // and that is what keeps it alive.
    void start(UpgradeRequest request)
    {
        m_socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_socket.read_message_max(kMessageLimit);
        m_socket.async_accept(request, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->end();
            // Until this is set, posted sends and closes are dropped; those made inside onOpen run
            // after it and get through.
            self->m_open = true;
            self->m_handler->onOpen(self);
            self->read();
        });
    }

    void send(std::string text) override
    {
        // Counted here, before the post: a stalled loop must not let posts pile up unseen.
        const std::size_t size = text.size();
        // fetch_add returns the count before the addition, hence the size added again. With
        // 16000000 bytes queued and the default limit of 16777216, a text of 1000000 makes
        // 17000000: its share is taken back and it is not sent. Reaching the limit exactly is
        // allowed.
        if (m_queuedBytes.fetch_add(size) + size > m_sendLimit.load()) {
            m_queuedBytes -= size;
            if (!m_overflowed.exchange(true))
                close(static_cast<std::uint16_t>(websocket::close_code::policy_error), "send queue full");
            return;
        }
        asio::post(m_socket.get_executor(),
                   [self = this->shared_from_this(), text = std::move(text)]() mutable {
                       // The session may have ended or begun closing since the post; the text is
                       // then dropped and its bytes given back.
                       if (!self->m_open || self->m_closing) {
                           self->m_queuedBytes -= text.size();
                           return;
                       }
                       self->m_outbox.push_back(std::move(text));
                       // A size of 1 means no write was in flight; otherwise the completion of the
                       // current write picks this text up.
                       if (self->m_outbox.size() == 1)
                           self->writeNext();
                   });
    }

    void close() override { close(static_cast<std::uint16_t>(websocket::close_code::normal), {}); }

    void close(std::uint16_t code, std::string reason) override
    {
        asio::post(m_socket.get_executor(), [self = this->shared_from_this(), code,
                                             reason = std::move(reason)] {
            if (!self->m_open || self->m_closing)
                return;
            self->m_closing = true;
            self->m_closeReason = websocket::close_reason(static_cast<websocket::close_code>(code), reason);
            // A peer cut off for not reading would never drain the queue: drop it.
            if (code == static_cast<std::uint16_t>(websocket::close_code::policy_error)) {
                self->dropQueued();
                // Nor may its unread frame hold the connection open: give it a few seconds.
                beast::get_lowest_layer(self->m_socket).expires_after(std::chrono::seconds(5));
            }
            // With a write in flight, its completion sends the close once the outbox is empty. A
            // normal close thus lets texts already queued go out first.
            if (self->m_outbox.empty())
                self->sendClose();
        });
    }

    // Counts from the next send(); what is already queued stays queued.
    void setSendLimit(std::size_t bytes) override { m_sendLimit = bytes; }

private:
    void read()
    {
        m_socket.async_read(m_inbox, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            // A failed write may have ended the session while this read was pending, and end() has
            // then let go of the handler.
            if (ec || self->m_ended)
                return self->end();
            std::string text = beast::buffers_to_string(self->m_inbox.data());
            // async_read appends to the buffer, so without this the next message would arrive with
            // this one in front of it.
            self->m_inbox.consume(self->m_inbox.size());
            self->m_handler->onMessage(std::move(text));
            self->read();
        });
    }

    void writeNext()
    {
        m_socket.text(true);
        // The buffer points into the front string; push_back on a deque does not move it, so texts
        // can be queued during the write.
        m_socket.async_write(asio::buffer(m_outbox.front()),
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return self->end();
                                 self->m_queuedBytes -= self->m_outbox.front().size();
                                 self->m_outbox.pop_front();
                                 if (!self->m_outbox.empty())
                                     return self->writeNext();
                                 if (self->m_closing)
                                     self->sendClose();
                             });
    }

    void sendClose()
    {
        m_socket.async_close(m_closeReason,
                             [self = this->shared_from_this()](beast::error_code) { self->end(); });
    }

    // Keeps the frame being written (Beast still reads it), forgets the rest.
    void dropQueued()
    {
        // With texts of 10, 20 and 30 bytes the last two go and the count falls from 60 to 10; the
        // first is uncounted when its write completes.
        while (m_outbox.size() > 1) {
            m_queuedBytes -= m_outbox.back().size();
            m_outbox.pop_back();
        }
    }

    void end()
    {
        // A read and a write can both fail on one broken connection; only the first to arrive
        // calls onClose and m_onEnd.
        if (m_ended)
            return;
        m_ended = true;
        m_open = false;
        for (const auto &text : m_outbox)
            m_queuedBytes -= text.size();
        m_outbox.clear();
        // The handler usually holds this socket: let go of it to break the cycle.
        auto handler = std::move(m_handler);
        // Also reached when the handshake fails, so a handler can get onClose without onOpen
        // before it.
        handler->onClose();
        if (m_onEnd)
            m_onEnd();
    }

    websocket::stream<Stream> m_socket;
    std::shared_ptr<WebSocketHandler> m_handler;
    std::function<void()> m_onEnd; // kept to the end: what it holds must last as long as the socket
    beast::flat_buffer m_inbox;
    std::deque<std::string> m_outbox;
    websocket::close_reason m_closeReason{websocket::close_code::normal};
    // Bytes accepted by send() and neither written nor dropped yet, including texts whose post has
    // not run.
    std::atomic<std::size_t> m_queuedBytes{0};
    std::atomic<std::size_t> m_sendLimit{kDefaultSendLimit};
    std::atomic<bool> m_overflowed{false};
    // This flag and the next two need no atomics: they are used only in handlers run through the
    // socket's executor.
    bool m_open = false;
    bool m_closing = false;
    bool m_ended = false;
};

template <class Stream>
void start(Stream stream, UpgradeRequest request, std::shared_ptr<WebSocketHandler> handler,
           std::function<void()> onEnd)
{
    // The local pointer goes at return; from then on the pending accept holds the session.
    auto session =
        std::make_shared<WebSocketSession<Stream>>(std::move(stream), std::move(handler), std::move(onEnd));
    session->start(std::move(request));
}

} // namespace

void runWebSocket(beast::tcp_stream stream, UpgradeRequest request, std::shared_ptr<WebSocketHandler> handler,
                  std::function<void()> onEnd)
{
    start(std::move(stream), std::move(request), std::move(handler), std::move(onEnd));
}

void runWebSocket(TlsStream stream, UpgradeRequest request, std::shared_ptr<WebSocketHandler> handler,
                  std::function<void()> onEnd)
{
    start(std::move(stream), std::move(request), std::move(handler), std::move(onEnd));
}

} // namespace vb::http::detail
