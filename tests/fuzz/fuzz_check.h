// What every fuzz target shares: a check that stops the run with the failed condition named, so a
// broken invariant is a finding with a reproducer like any crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

namespace vb::fuzz {

inline std::string_view text(const std::uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// The input cut at its first `count - 1` newlines: targets that take several strings read them so,
// and their seeds stay readable files. Missing fields are empty.
inline std::vector<std::string_view> fields(std::string_view input, std::size_t count)
{
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const auto newline = input.find('\n');
        if (newline == std::string_view::npos)
            break;
        out.push_back(input.substr(0, newline));
        input.remove_prefix(newline + 1);
    }
    out.push_back(input);
    out.resize(count);
    return out;
}

} // namespace vb::fuzz
