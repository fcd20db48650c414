// One HTTP request as the services see it, and the reply they give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    // Set by the server once the head is read; lines logged for the request carry it and the
    // client gets it back as x-request-id, to quote when reporting a fault.
    std::string id;
    std::string method; // upper case, as sent
    std::string path;   // percent-decoding is left to the service: paths carry names
    std::string query;  // without the leading '?'
    Headers headers;    // names in lower case
    std::string body;
    // Set instead of `body` when the route asked for the body on disk (Routes::bodyFile):
    // the complete upload. The file is removed with the request unless a service moved it.
    std::string bodyFile;
    // The connection's peer IP address, as text: what limits per client count by.
    std::string clientAddress;

    // The first header of that (lower-case) name, or nullptr.
    const std::string *header(std::string_view name) const;
    // The value of a query parameter, percent-decoded, or nullptr when absent.
    std::optional<std::string> queryParam(std::string_view name) const;
};

// Bytes of a file sent as a reply body, read from disk while the reply is written.
struct FileSlice {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    std::optional<FileSlice> bodyFile; // when set, replaces `body`

    static Response json(int status, std::string body);
    static Response empty(int status);
    Response &with(std::string name, std::string value);
};

std::string percentDecode(std::string_view text, bool plusIsSpace = true);

} // namespace vb::http
