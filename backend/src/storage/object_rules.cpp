/*
 * Pure checks on text that arrives with a request: object names, content types and Range headers.
 * They report through return values and keep no state, so calls need no order. The MIME check
 * brings both sides to one trimmed, lower-case form before comparing, and the range parser reads
 * its numbers through a strict helper that refuses anything but digits.
 */
#include "storage/object_rules.h"

#include <algorithm>
#include <charconv>

namespace vb::storage {

namespace {

// supabase/storage's key rule: word characters and a few punctuation marks, ASCII only.
bool allowedCharacter(unsigned char c)
{
    if (std::isalnum(c) || c == '_' || c == '/')
        return true;
    static constexpr std::string_view punctuation = "!-.*'() &$@=;:+,?";
    return punctuation.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lowerTrimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::optional<std::uint64_t> number(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // For an unsigned value from_chars accepts no sign or leading space, and it flags overflow.
    // Requiring it to stop at the very end also refuses trailing text, such as "12x".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

bool isValidObjectName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxObjectNameBytes || name.front() == '/')
        return false;
    if (!std::all_of(name.begin(), name.end(),
                     [](char c) { return allowedCharacter(static_cast<unsigned char>(c)); }))
        return false;
    std::size_t start = 0;
    // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2,
    // the size, and finds an empty segment.
    while (start <= name.size()) {
        const auto slash = name.find('/', start);
        const auto segment =
            name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..")
            return false;
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return true;
}

bool mimeTypeAllowed(std::string_view contentType, const std::vector<std::string> &allowed)
{
    const std::string type = lowerTrimmed(contentType.substr(0, contentType.find(';')));
    const auto slash = type.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size())
        return false;
    if (allowed.empty())
        return true;
    for (const auto &entry : allowed) {
        const std::string rule = lowerTrimmed(entry);
        if (rule == type)
            return true;
        if (rule.size() > 2 && rule.ends_with("/*") &&
            type.compare(0, slash + 1, rule, 0, rule.size() - 1) == 0)
            return true;
    }
    return false;
}

std::optional<ByteRange> parseRange(std::string_view header, std::uint64_t size)
{
    constexpr std::string_view unit = "bytes=";
    if (!header.starts_with(unit) || header.find(',') != std::string_view::npos)
        return std::nullopt;
    const std::string_view rangeText = header.substr(unit.size());
    const auto dash = rangeText.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto firstText = rangeText.substr(0, dash), lastText = rangeText.substr(dash + 1);
    const ByteRange unsatisfiable{0, 0};

    if (firstText.empty()) { // "-N": the last N bytes
        const auto suffix = number(lastText);
        if (!suffix)
            return std::nullopt;
        if (*suffix == 0 || size == 0)
            return unsatisfiable;
        // Of 1000 bytes, "-200" gives first 800 and length 200; "-2000" is cut to the whole body.
        const auto length = std::min(*suffix, size);
        return ByteRange{size - length, length};
    }
    const auto first = number(firstText);
    if (!first)
        return std::nullopt;
    // The zero case keeps size - 1 from wrapping round; the test of first against size below then
    // makes the range unsatisfiable.
    std::uint64_t last = size == 0 ? 0 : size - 1;
    if (!lastText.empty()) {
        const auto given = number(lastText);
        if (!given || *given < *first)
            return std::nullopt;
        // An end past the body is cut to its last byte: "900-5000" of 1000 bytes gives last 999
        // and length 100.
        last = std::min(last, *given);
    }
    if (*first >= size)
        return unsatisfiable;
    return ByteRange{*first, last - *first + 1};
}

} // namespace vb::storage
