#include "beast_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>

namespace vb::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMessageLimit = 1024 * 1024;

class WebSocketSession final : public WebSocket, public std::enable_shared_from_this<WebSocketSession>
{
public:
    WebSocketSession(beast::tcp_stream stream, std::shared_ptr<WebSocketHandler> handler,
                     std::function<void()> onEnd)
        : m_socket(std::move(stream)), m_handler(std::move(handler)), m_onEnd(std::move(onEnd))
    {
    }

    void start(UpgradeRequest request)
    {
        m_socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        m_socket.read_message_max(kMessageLimit);
        m_socket.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return self->end();
            self->m_open = true;
            self->m_handler->onOpen(self);
            self->read();
        });
    }

    void send(std::string text) override
    {
        asio::post(m_socket.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            if (!self->m_open)
                return;
            self->m_outbox.push_back(std::move(text));
            if (self->m_outbox.size() == 1)
                self->writeNext();
        });
    }

    void close() override
    {
        asio::post(m_socket.get_executor(), [self = shared_from_this()] {
            if (!self->m_open || self->m_closing)
                return;
            self->m_closing = true;
            if (self->m_outbox.empty())
                self->sendClose();
        });
    }

private:
    void read()
    {
        m_socket.async_read(m_inbox, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || self->m_ended)
                return self->end();
            std::string text = beast::buffers_to_string(self->m_inbox.data());
            self->m_inbox.consume(self->m_inbox.size());
            self->m_handler->onMessage(std::move(text));
            self->read();
        });
    }

    void writeNext()
    {
        m_socket.text(true);
        m_socket.async_write(asio::buffer(m_outbox.front()),
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec)
                                     return self->end();
                                 self->m_outbox.pop_front();
                                 if (!self->m_outbox.empty())
                                     return self->writeNext();
                                 if (self->m_closing)
                                     self->sendClose();
                             });
    }

    void sendClose()
    {
        m_socket.async_close(websocket::close_code::normal,
                             [self = shared_from_this()](beast::error_code) { self->end(); });
    }

    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_open = false;
        m_outbox.clear();
        // The handler usually holds this socket: let go of it to break the cycle.
        auto handler = std::move(m_handler);
        handler->onClose();
        if (m_onEnd)
            m_onEnd();
    }

    websocket::stream<beast::tcp_stream> m_socket;
    std::shared_ptr<WebSocketHandler> m_handler;
    std::function<void()> m_onEnd;
    beast::flat_buffer m_inbox;
    std::deque<std::string> m_outbox;
    bool m_open = false;
    bool m_closing = false;
    bool m_ended = false;
};

} // namespace

void runWebSocket(beast::tcp_stream stream, UpgradeRequest request, std::shared_ptr<WebSocketHandler> handler,
                  std::function<void()> onEnd)
{
    auto session =
        std::make_shared<WebSocketSession>(std::move(stream), std::move(handler), std::move(onEnd));
    session->start(std::move(request));
}

} // namespace vb::http::detail
