/*
 * Looks up headers and query parameters in a request, builds replies, and decodes percent-encoded
 * text. Query parameters are decoded on each lookup, so the stored query stays as it was sent.
 */
#include "http/message.h"

namespace vb::http {

// The comparison is exact, so a name with capitals finds nothing among the lower-case keys.
const std::string *Request::header(std::string_view name) const
{
    for (const auto &[key, value] : headers)
        if (key == name)
            return &value;
    return nullptr;
}

std::optional<std::string> Request::queryParam(std::string_view name) const
{
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        // Decoding comes after the split, so an encoded "%26" or "%3D" cannot be taken for a
        // separator.
        if (percentDecode(pair.substr(0, eq)) != name)
            continue;
        // In "a&b=1+2", "a" gives an empty string and "b" gives "1 2". The first of repeated names
        // wins.
        return eq == std::string_view::npos ? std::string{} : percentDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

Response Response::json(int status, std::string body)
{
    Response response{status, {{"content-type", "application/json; charset=utf-8"}}, std::move(body)};
    return response;
}

Response Response::empty(int status)
{
    return Response{status, {}, {}};
}

Response &Response::with(std::string name, std::string value)
{
    // Appends without replacing, so a name given twice is there twice.
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text, bool plusIsSpace)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must exist: "%41" becomes "A", while "%4" and "%zz" are kept as they stand.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

} // namespace vb::http
