// Private to the HTTP layer: what session.cpp hands to ws.cpp on an upgrade.
#pragma once

#include "http/server.h"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vb::http::detail {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Completes the WebSocket handshake on `stream` and runs the connection until either
// side closes it. `onEnd` runs once, on the connection's loop, when it is over.
void runWebSocket(boost::beast::tcp_stream stream, UpgradeRequest request,
                  std::shared_ptr<WebSocketHandler> handler, std::function<void()> onEnd);

} // namespace vb::http::detail
