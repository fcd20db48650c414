// A request reads the same however its bytes are split into reads: each case is fed whole and in
// pieces of every size up to its length. The sanitizer build runs these with Boost's debug
// assertions on, where a chunked body's last chunk followed by a single byte once aborted.
#include "case_name.h"
#include "http/request_reader.h"

#include <gtest/gtest.h>

namespace {

using vb::http::ReadRequest;

constexpr std::size_t kHeaderLimit = 1024;
constexpr std::size_t kBodyLimit = 16;

struct ReadCase {
    std::string name;
    std::string body; // after a head of POST /rest/v1/posts
    bool chunked;
    ReadRequest::Outcome outcome;
    int status;
    std::string read; // the body as the service gets it
};

void PrintTo(const ReadCase &readCase, std::ostream *out)
{
    *out << readCase.name;
}

class RequestInPieces : public testing::TestWithParam<ReadCase>
{
};

TEST_P(RequestInPieces, ReadsTheSameInEveryPieceSize)
{
    const auto &c = GetParam();
    const std::string head = "POST /rest/v1/posts HTTP/1.1\r\nHost: parish\r\n" +
                             (c.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                                        : "Content-Length: " + std::to_string(c.body.size()) + "\r\n") +
                             "\r\n";
    const std::string bytes = head + c.body;
    for (std::size_t piece = 0; piece <= bytes.size(); ++piece) {
        const auto read = vb::http::readRequest(
            bytes, kHeaderLimit, [](const vb::http::Request &) { return kBodyLimit; }, piece);
        ASSERT_EQ(read.outcome, c.outcome) << "pieces of " << piece;
        EXPECT_EQ(read.status, c.status) << "pieces of " << piece;
        if (read.outcome == ReadRequest::Outcome::Complete) {
            EXPECT_EQ(read.request.body, c.read) << "pieces of " << piece;
        }
    }
}

using Outcome = ReadRequest::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestInPieces,
    testing::Values(
        ReadCase{"length", "hello", false, Outcome::Complete, 0, "hello"},
        ReadCase{"length_over_the_limit", std::string(17, 'x'), false, Outcome::Refused, 413, ""},
        ReadCase{"chunks", "5\r\nhello\r\n3\r\n, a\r\n0\r\n\r\n", true, Outcome::Complete, 0, "hello, a"},
        ReadCase{"only_the_last_chunk", "0\r\n\r\n", true, Outcome::Complete, 0, ""},
        ReadCase{"last_chunk_with_a_trailer", "0\r\nX-Note: a\r\n\r\n", true, Outcome::Complete, 0, ""},
        ReadCase{"last_chunk_then_one_byte_of_its_end", "0\r\n\r", true, Outcome::Incomplete, 0, ""},
        ReadCase{"chunks_over_the_limit", "9\r\n123456789\r\n9\r\n123456789\r\n0\r\n\r\n", true,
                 Outcome::Refused, 413, ""},
        ReadCase{"bad_chunk_size", "zz\r\nhello\r\n0\r\n\r\n", true, Outcome::Refused, 400, ""}),
    CaseName());

// The head counts whole against the header limit, its start line included, however it arrives:
// Beast on its own leaves the start line out when the head comes in one read.
TEST(RequestHead, IsHeldToTheLimitWithItsStartLineInEveryPieceSize)
{
    const std::string startLine = "GET /rest/v1/posts HTTP/1.1\r\n";
    const auto head = [&](std::size_t size) {
        const std::string fixed = startLine + "Host: parish\r\nX-Pad: \r\n\r\n";
        return startLine + "Host: parish\r\nX-Pad: " + std::string(size - fixed.size(), 'a') + "\r\n\r\n";
    };
    for (const auto &[size, outcome] :
         {std::pair{kHeaderLimit, ReadRequest::Outcome::Complete},
          std::pair{kHeaderLimit + 1, ReadRequest::Outcome::Refused},
          std::pair{kHeaderLimit + startLine.size() - 1, ReadRequest::Outcome::Refused}}) {
        const std::string bytes = head(size);
        ASSERT_EQ(bytes.size(), size);
        for (std::size_t piece = 0; piece <= 64; ++piece) {
            const auto read = vb::http::readRequest(
                bytes, kHeaderLimit, [](const vb::http::Request &) { return kBodyLimit; }, piece);
            EXPECT_EQ(read.outcome, outcome) << size << " bytes in pieces of " << piece;
            if (outcome == ReadRequest::Outcome::Refused) {
                EXPECT_EQ(read.status, 431) << size << " bytes in pieces of " << piece;
            }
        }
    }
}

} // namespace
