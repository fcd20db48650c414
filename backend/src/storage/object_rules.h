// The storage service's checks that need no I/O: object names, bucket MIME rules, UUIDs
// and Range headers.
#pragma once

#include "common/uuid_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::storage {

constexpr std::size_t kMaxObjectNameBytes = 1024;

// True when `name` (already percent-decoded) is acceptable as an object name: the
// characters hosted Supabase allows, no empty, "." or ".." segments, not absolute,
// at most kMaxObjectNameBytes. Names never become file paths here, but they are
// echoed into URLs and policies, where such segments would mislead.
bool isValidObjectName(std::string_view name);

// `contentType` against a bucket's allowed list (exact "type/subtype" or "type/*",
// parameters after ';' ignored). An empty list allows every type that has a '/'.
bool mimeTypeAllowed(std::string_view contentType, const std::vector<std::string> &allowed);

using vb::isUuid;

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
};

// A Range header for a body of `size` bytes. nullopt: serve the whole body (absent,
// malformed or several ranges); a range with length 0: not satisfiable (416).
std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size);

} // namespace vb::storage
