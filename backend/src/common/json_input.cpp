#include "common/json_input.h"

namespace vb {

namespace {

// Whether the arrays and objects of `text` nest deeper than `maxDepth`. Exact for valid JSON;
// for anything else the parser refuses it anyway, before it has built deeper than this allows.
bool nestsDeeperThan(std::string_view text, int maxDepth)
{
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"':
            // To the closing quote; an escaped character (\" among them) is skipped with its backslash.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::optional<nlohmann::json> parseUntrusted(std::string_view text, int maxDepth)
{
    // JSON text holds no NUL anywhere, but the parser takes one outside a string for the end of
    // the input: "{}\0anything" would be read as {}.
    if (text.find('\0') != std::string_view::npos || nestsDeeperThan(text, maxDepth))
        return std::nullopt;
    std::optional<nlohmann::json> value(nlohmann::json::parse(text, nullptr, false));
    if (value->is_discarded())
        return std::nullopt;
    return value;
}

} // namespace vb
