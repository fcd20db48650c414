// One HTTP request as the services see it, and the reply they give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vb::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method; // upper case, as sent
    std::string path;   // percent-decoding is left to the service: paths carry names
    std::string query;  // without the leading '?'
    Headers headers;    // names in lower case
    std::string body;

    // The first header of that (lower-case) name, or nullptr.
    const std::string *header(std::string_view name) const;
    // The value of a query parameter, percent-decoded, or nullptr when absent.
    std::optional<std::string> queryParam(std::string_view name) const;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;

    static Response json(int status, std::string body);
    static Response empty(int status);
    Response &with(std::string name, std::string value);
};

std::string percentDecode(std::string_view text, bool plusIsSpace = true);

} // namespace vb::http
