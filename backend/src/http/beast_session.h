// Private to the HTTP layer: what session.cpp hands to ws.cpp on an upgrade.
#pragma once

#include "http/server.h"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace vb::http::detail {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Completes the WebSocket handshake on `stream` (plain TCP or TLS) and runs the connection until either
// side closes it. `onEnd` runs once, on the connection's loop, when it is over.
void runWebSocket(boost::beast::tcp_stream stream, UpgradeRequest request,
                  std::shared_ptr<WebSocketHandler> handler, std::function<void()> onEnd);
void runWebSocket(TlsStream stream, UpgradeRequest request, std::shared_ptr<WebSocketHandler> handler,
                  std::function<void()> onEnd);

} // namespace vb::http::detail
