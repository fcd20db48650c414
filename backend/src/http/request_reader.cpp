/*
 * Reads one request out of a byte buffer in two stages that share a single position. The head
 * parser runs first; its result is copied into a Request and given to the caller's bodyLimit. The
 * parser's state then moves into a string-body parser, which carries on at the same offset. Both
 * stages run through feed, and readRequest turns their errors into an incomplete result or a
 * refusal status.
 */
#include "http/request_reader.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <limits>
#include <optional>

namespace vb::http {

namespace bhttp = boost::beast::http;

namespace detail {

void startHead(HeadParser &parser, std::size_t headerLimit)
{
    // Beast takes a 32-bit limit, so a larger value is capped; a plain cast would turn 2^32 + 1
    // into 1.
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(headerLimit, UINT32_MAX)));
    // With Beast's default limit, a large Content-Length would already fail while the head is
    // parsed, before the route's limit is known.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

Request requestHead(const HeadParser::value_type &message)
{
    Request request;
    request.method = std::string(message.method_string());
    const std::string_view target = message.target();
    const auto question = target.find('?');
    // Without a '?', find gives npos and substr takes the whole target. "/a?b?c" gives path "/a"
    // and query "b?c".
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query = std::string(target.substr(question + 1));
    for (const auto &field : message) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        // A header sent twice gives two entries; values keep their case.
        request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    return request;
}

} // namespace detail

namespace {

// Hands `parser` the bytes that have arrived until it has what it waits for, an error, or wants
// more than there is. `arrived` grows a piece at a time, as the server's reads would.
template <class Parser>
boost::beast::error_code feed(Parser &parser, std::string_view bytes, std::size_t &used, std::size_t &arrived,
                              std::size_t piece, bool wantsWholeMessage)
{
    while (true) {
        if (wantsWholeMessage ? parser.is_done() : parser.is_header_done())
            return {};
        boost::beast::error_code ec;
        // The parser may take fewer bytes than offered. What it leaves stays behind `used` and is
        // offered again together with the next piece.
        const std::size_t n = parser.put(boost::asio::buffer(bytes.data() + used, arrived - used), ec);
        used += n;
        if (ec && ec != bhttp::error::need_more)
            return ec;
        // 25 bytes in pieces of 10 arrive as 10, 20 and 25; only when all 25 are there does a
        // hungry parser mean an incomplete request.
        if (ec || n == 0) {
            if (arrived == bytes.size())
                return bhttp::error::need_more;
            arrived = piece == 0 ? bytes.size() : std::min(bytes.size(), arrived + piece);
        }
    }
}

} // namespace

ReadRequest readRequest(std::string_view bytes, std::size_t headerLimit,
                        const std::function<std::size_t(const Request &head)> &bodyLimit, std::size_t piece)
{
    ReadRequest result;
    const auto refuse = [&result](int status) {
        result.outcome = ReadRequest::Outcome::Refused;
        result.status = status;
        return result;
    };
    std::size_t used = 0;
    std::size_t arrived = piece == 0 ? bytes.size() : std::min(bytes.size(), piece);

    detail::HeadParser head;
    detail::startHead(head, headerLimit);
    if (const auto ec = feed(head, bytes, used, arrived, piece, false)) {
        if (ec == bhttp::error::need_more)
            return result;
        return refuse(ec == bhttp::error::header_limit ? 431 : 400);
    }
    if (!detail::headWithinLimit(used, headerLimit))
        return refuse(431);
    result.request = detail::requestHead(head.get());
    const std::size_t limit = bodyLimit(result.request);
    // A declared length is refused before any body is parsed. A chunked body declares none, so the
    // limit set on the body parser below catches that one as it grows.
    if (const auto length = head.content_length(); length && *length > limit)
        return refuse(413);

    bhttp::request_parser<bhttp::string_body> parser(std::move(head));
    parser.body_limit(limit);
    if (const auto ec = feed(parser, bytes, used, arrived, piece, true)) {
        if (ec == bhttp::error::need_more)
            return result;
        return refuse(ec == bhttp::error::body_limit ? 413 : 400);
    }
    result.keepAlive = parser.get().keep_alive();
    result.request.body = std::move(parser.get().body());
    result.outcome = ReadRequest::Outcome::Complete;
    return result;
}

} // namespace vb::http
