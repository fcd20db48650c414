// The nesting depth of a JSON value, walked without recursion: targets compare it with the limit
// untrusted JSON is read under.
#pragma once

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace vb::fuzz {

// Levels of arrays and objects, the outermost counting one; 0 for a scalar.
inline int depthOf(const nlohmann::json &value)
{
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const auto &child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace vb::fuzz
