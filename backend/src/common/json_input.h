// JSON a client sent: request bodies, realtime frames, headers, token headers. Parsing builds a
// value without recursion, but copying, comparing and writing a value out recurse once per level
// of nesting, so a small document nested 100000 deep would overflow the stack of whatever touches
// it later. Every such document is read here, and refused above a depth no client of ours needs.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace vb {

// The deepest nesting of arrays and objects a client may send, counting the outermost.
// Hosted Supabase reads deeper documents; ours never come near this.
inline constexpr int kMaxJsonDepth = 128;

// The JSON document `text`, or nullopt when it is not one (a NUL anywhere included) or nests
// arrays and objects more than `maxDepth` levels deep (brackets inside strings are text and do not
// count). Too-deep input is refused by a scan of the text, before any value is built; no step
// recurses per level.
std::optional<nlohmann::json> parseUntrusted(std::string_view text, int maxDepth = kMaxJsonDepth);

} // namespace vb
