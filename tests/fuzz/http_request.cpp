// The server's reading of a request (http/request_reader.h): Beast's parsers under our header
// limit and a route's body limit, and the head as the services see it. Small limits here, so that
// inputs of a few KiB reach them; the server's own header limit is checked against them.
#include "fuzz_check.h"
#include "http/request_reader.h"
#include "http/server.h"

#include <algorithm>

using vb::http::readRequest;
using vb::http::ReadRequest;
using vb::http::Request;

namespace {

constexpr std::size_t kHeaderLimit = 1024;

std::size_t bodyLimit(const Request &head)
{
    return head.path.starts_with("/storage/") ? 16 : 256;
}

bool sameRequest(const Request &a, const Request &b)
{
    return a.method == b.method && a.path == b.path && a.query == b.query && a.headers == b.headers &&
           a.body == b.body;
}

bool sameRead(const ReadRequest &a, const ReadRequest &b)
{
    if (a.outcome != b.outcome || a.status != b.status)
        return false;
    return a.outcome != ReadRequest::Outcome::Complete ||
           (sameRequest(a.request, b.request) && a.keepAlive == b.keepAlive);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto bytes = vb::fuzz::text(data, size);
    const auto whole = readRequest(bytes, kHeaderLimit, bodyLimit);

    switch (whole.outcome) {
    case ReadRequest::Outcome::Refused:
        FUZZ_CHECK(whole.status == 400 || whole.status == 413 || whole.status == 431);
        break;
    case ReadRequest::Outcome::Incomplete:
        FUZZ_CHECK(whole.status == 0);
        break;
    case ReadRequest::Outcome::Complete: {
        const Request &request = whole.request;
        FUZZ_CHECK(!request.method.empty());
        FUZZ_CHECK(request.path.find('?') == std::string::npos);
        FUZZ_CHECK(request.body.size() <= bodyLimit(request));
        // The head alone is under the limit, so no field can be longer.
        std::size_t headBytes = request.method.size() + request.path.size() + request.query.size();
        for (const auto &[name, value] : request.headers) {
            FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
            headBytes += name.size() + value.size();
        }
        FUZZ_CHECK(headBytes <= kHeaderLimit);
        break;
    }
    }

    // A socket hands the bytes over in pieces of any size. Beast may see a broken head sooner in
    // one piece than in many, but a request it reads, or refuses for its body, is the same.
    const std::size_t piece = 1 + (size == 0 ? 0 : data[size - 1] % 61);
    const auto pieces = readRequest(bytes, kHeaderLimit, bodyLimit, piece);
    if (whole.outcome == ReadRequest::Outcome::Complete || pieces.outcome == ReadRequest::Outcome::Complete ||
        whole.status == 413)
        FUZZ_CHECK(sameRead(whole, pieces));

    // Under the server's larger header limit, whatever fits the small one reads the same.
    const auto roomy = readRequest(bytes, vb::http::ServerOptions{}.headerLimit, bodyLimit);
    if (whole.outcome == ReadRequest::Outcome::Complete || whole.status == 400 || whole.status == 413)
        FUZZ_CHECK(sameRead(whole, roomy));
    return 0;
}
