// Names and literals written into SQL text the way PostgreSQL reads them back.
#pragma once

#include <stdexcept>
#include <string>

namespace vb {

// A NUL in a name or literal: libpq sends statement text as a C string, so the statement would
// end at it, in the middle of a quoted name. PostgreSQL text cannot hold NUL in any case.
struct NulInSqlText : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// "name" with inner quotes doubled: the exact identifier, whatever else it contains.
// Throws NulInSqlText for a name with a NUL.
std::string quoteIdentifier(const std::string &name);
// 'text' with inner quotes doubled (standard_conforming_strings is on).
// Throws NulInSqlText for text with a NUL.
std::string quoteLiteral(const std::string &text);

} // namespace vb
