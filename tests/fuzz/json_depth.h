// JSON as the plain parser reads it, with the deepest nesting it reached on the way: targets
// compare that with the limit untrusted JSON is read under. Taken from the parser's own events,
// not from the value it returns: a repeated key keeps only its last value, but the deeper value
// before it was built all the same.
#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vb::fuzz {

struct ParsedJson {
    nlohmann::json value; // discarded when the text is not JSON
    int depth = 0;        // levels of arrays and objects, the outermost counting one
};

inline ParsedJson parseWithDepth(std::string_view text)
{
    ParsedJson parsed;
    parsed.value = nlohmann::json::parse(
        text,
        [&parsed](int depth, nlohmann::json::parse_event_t event, nlohmann::json &) {
            if (event == nlohmann::json::parse_event_t::object_start ||
                event == nlohmann::json::parse_event_t::array_start)
                parsed.depth = std::max(parsed.depth, depth + 1);
            return true;
        },
        false);
    return parsed;
}

} // namespace vb::fuzz
