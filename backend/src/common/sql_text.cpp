/*
 * Wraps a name or literal in its quote character and doubles that character inside, so O'Neil
 * becomes 'O''Neil'; text with a NUL is refused first.
 */
#include "common/sql_text.h"

namespace vb {

namespace {

std::string quoted(const std::string &text, char quote)
{
    if (text.find('\0') != std::string::npos)
        throw NulInSqlText("a NUL in SQL text");
    std::string out(1, quote);
    for (char c : text) {
        if (c == quote)
            out += quote;
        out += c;
    }
    return out + quote;
}

} // namespace

std::string quoteIdentifier(const std::string &name)
{
    return quoted(name, '"');
}

std::string quoteLiteral(const std::string &text)
{
    return quoted(text, '\'');
}

} // namespace vb
