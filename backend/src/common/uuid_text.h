// The text form of a UUID, as the database writes it and as stored object versions are named.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

namespace vb {

// True for 8-4-4-4-12 hexadecimal digits (either case) with dashes between.
inline bool isUuid(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace vb
