// Reading a request's bytes: the head under the server's header limit, then the body under the
// limit the route gives for that head. The server feeds these parsers from its socket;
// readRequest feeds them from one buffer, so the same rules can be driven without a socket.
#pragma once

#include "http/message.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <functional>
#include <string_view>

namespace vb::http {

namespace detail {

using HeadParser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

// Readies `parser` for the next head: at most `headerLimit` bytes of it. The body's limit is
// left open here; the route decides it once the head is known.
void startHead(HeadParser &parser, std::size_t headerLimit);

// Whether a head of `headBytes` bytes, its start line included, is within `headerLimit`. Beast
// leaves the start line out of its own limit when the head arrives in one read and counts it when
// the head arrives in pieces; measured here as well, a head is refused the same however it came.
inline bool headWithinLimit(std::size_t headBytes, std::size_t headerLimit)
{
    return headBytes <= headerLimit;
}

// The head as the services see it: the target split at its first '?', header names in lower case.
Request requestHead(const HeadParser::value_type &message);

} // namespace detail

struct ReadRequest {
    enum class Outcome { Complete, Incomplete, Refused };
    Outcome outcome = Outcome::Incomplete;
    int status = 0;  // of a refusal, as the server answers it: 400, 413 or 431
    Request request; // the head once read; the body too when complete
    bool keepAlive = false;
};

// One request from the start of `bytes`, arriving `piece` bytes at a time (as reads from a socket
// would hand them over; 0: all at once). `bodyLimit` is the route's limit for a head.
ReadRequest readRequest(std::string_view bytes, std::size_t headerLimit,
                        const std::function<std::size_t(const Request &head)> &bodyLimit,
                        std::size_t piece = 0);

} // namespace vb::http
