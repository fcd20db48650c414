/*
 * Reads the text of a binding's filter and tests row values against it. Filter::parse looks at the
 * syntax alone, since it doesn't know the column's type; checkAgainst then tells whether the
 * wanted values suit that type, and matches does the comparing. Both go through the same number,
 * boolean and uuid helpers, so a value that passes the check can also be converted when changes
 * arrive.
 */
#include "realtime/filter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vb::realtime {

namespace {

constexpr std::size_t kMaxInValues = 100; // as hosted

bool isNumeric(const Column &column)
{
    const auto &t = column.typname;
    return t == "int2" || t == "int4" || t == "int8" || t == "float4" || t == "float8" || t == "numeric";
}

std::optional<long double> number(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    char *end = nullptr;
    const long double value = std::strtold(text.c_str(), &end);
    // The whole text has to be consumed: for "12x" strtold stops after two of three characters,
    // and the value is refused rather than read as 12.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::optional<bool> boolean(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char may hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char *yes : {"t", "true", "y", "yes", "on", "1"})
        if (text == yes)
            return true;
    for (const char *no : {"f", "false", "n", "no", "off", "0"})
        if (text == no)
            return false;
    return std::nullopt;
}

// Brings a UUID to 32 lowercase hex digits, leaving out hyphens and braces, so that spellings
// differing only in case or punctuation compare as equal.
std::optional<std::string> uuid(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '-' || c == '{' || c == '}')
            continue;
        if (!std::isxdigit(c))
            return std::nullopt;
        out += static_cast<char>(std::tolower(c));
    }
    if (out.size() != 32)
        return std::nullopt;
    return out;
}

// <0, 0, >0, or nullopt when the two cannot be compared as the column's type.
std::optional<int> compare(const std::string &value, const std::string &wanted, const Column &column)
{
    if (isNumeric(column)) {
        const auto a = number(value), b = number(wanted);
        if (!a || !b)
            return std::nullopt;
        // Compared as numbers, 9 comes before 10; compared as text it would come after.
        return *a < *b ? -1 : (*a > *b ? 1 : 0);
    }
    if (column.typname == "bool") {
        const auto a = boolean(value), b = boolean(wanted);
        if (!a || !b)
            return std::nullopt;
        // False sorts before true, as in PostgreSQL: false against true gives 0 - 1 = -1.
        return static_cast<int>(*a) - static_cast<int>(*b);
    }
    if (column.typname == "uuid") {
        const auto a = uuid(value), b = uuid(wanted);
        if (!a || !b)
            return std::nullopt;
        return a->compare(*b);
    }
    // The cluster's collation is C: byte order is the database's order.
    return value.compare(wanted);
}

// Splits "(a,b)" into its values. For ("a,b",c) the quoted part is read up to its closing quote
// and gives a,b with its comma kept; the comma after the quote is stepped over, and c follows as
// the second value.
std::optional<std::vector<std::string>> inList(const std::string &text)
{
    // The shortest list accepted is one character in parentheses; "()" has two characters and is
    // refused.
    if (text.size() < 3 || text.front() != '(' || text.back() != ')')
        return std::nullopt;
    std::vector<std::string> values;
    std::size_t i = 1;
    const std::size_t end = text.size() - 1;
    // The bound includes the closing parenthesis so that a trailing comma still yields an empty
    // last value: in "(a,)" end is 3, and after the comma i is 3 too, which adds "".
    while (i <= end) {
        std::string value;
        if (i < end && text[i] == '"') {
            ++i;
            while (i < end && text[i] != '"') {
                // A backslash makes the next character literal, so a quoted value can hold a
                // double quote.
                if (text[i] == '\\' && i + 1 < end)
                    ++i;
                value += text[i++];
            }
            if (i >= end)
                return std::nullopt;
            ++i;
            // After a closing quote only a comma or the end of the list may follow; ("a"b) is
            // refused.
            if (i < end && text[i] != ',')
                return std::nullopt;
        } else {
            while (i < end && text[i] != ',')
                value += text[i++];
        }
        values.push_back(std::move(value));
        ++i; // the comma, or past the end
    }
    if (values.empty() || values.size() > kMaxInValues)
        return std::nullopt;
    return values;
}

} // namespace

std::optional<Filter> Filter::parse(const std::string &text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;
    // The first dot after the equals sign ends the operator, so the value may hold dots itself:
    // price=gt.1.5 gives column price, operator gt and value 1.5.
    const auto dot = text.find('.', equals);
    if (dot == std::string::npos)
        return std::nullopt;
    Filter filter;
    filter.column = text.substr(0, equals);
    const std::string op = text.substr(equals + 1, dot - equals - 1);
    const std::string value = text.substr(dot + 1);
    static const std::pair<const char *, FilterOp> ops[] = {
        {"eq", FilterOp::Eq}, {"neq", FilterOp::Neq}, {"lt", FilterOp::Lt}, {"lte", FilterOp::Lte},
        {"gt", FilterOp::Gt}, {"gte", FilterOp::Gte}, {"in", FilterOp::In}};
    const auto found =
        std::find_if(std::begin(ops), std::end(ops), [&](const auto &o) { return op == o.first; });
    if (found == std::end(ops))
        return std::nullopt;
    filter.op = found->second;
    if (filter.op == FilterOp::In) {
        auto values = inList(value);
        if (!values)
            return std::nullopt;
        filter.values = std::move(*values);
    } else {
        filter.values.push_back(value);
    }
    return filter;
}

// Stops at the first value that doesn't suit. Types other than the numeric ones, bool and uuid are
// compared as text, so they take whatever value is given.
std::string Filter::checkAgainst(const Column &target) const
{
    for (const auto &value : values) {
        if (isNumeric(target) && !number(value))
            return "invalid input syntax for type " + target.typname + ": \"" + value + "\"";
        if (target.typname == "bool" && !boolean(value))
            return "invalid input syntax for type boolean: \"" + value + "\"";
        if (target.typname == "uuid" && !uuid(value))
            return "invalid input syntax for type uuid: \"" + value + "\"";
    }
    return {};
}

bool Filter::matches(const WalValue &value, const Column &target) const
{
    std::string text;
    switch (value.kind) {
    case WalValue::Kind::Null:
        return false; // null compares to nothing, as in SQL
    case WalValue::Kind::Bool:
        text = value.boolean ? "true" : "false";
        break;
    case WalValue::Kind::Text:
        text = value.text;
        break;
    }
    if (op == FilterOp::In) {
        return std::any_of(values.begin(), values.end(), [&](const std::string &wanted) {
            const auto order = compare(text, wanted, target);
            return order && *order == 0;
        });
    }
    // Relies on parse having stored one value for each operator but In; front() on an empty list
    // would be undefined.
    const auto order = compare(text, values.front(), target);
    // Values that can't be compared never match, not even for neq.
    if (!order)
        return false;
    switch (op) {
    case FilterOp::Eq:
        return *order == 0;
    case FilterOp::Neq:
        return *order != 0;
    case FilterOp::Lt:
        return *order < 0;
    case FilterOp::Lte:
        return *order <= 0;
    case FilterOp::Gt:
        return *order > 0;
    case FilterOp::Gte:
        return *order >= 0;
    case FilterOp::In:
        break;
    }
    return false;
}

} // namespace vb::realtime
