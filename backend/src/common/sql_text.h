// Names and literals written into SQL text the way PostgreSQL reads them back.
#pragma once

#include <string>

namespace vb {

// "name" with inner quotes doubled: the exact identifier, whatever it contains.
std::string quoteIdentifier(const std::string &name);
// 'text' with inner quotes doubled (standard_conforming_strings is on).
std::string quoteLiteral(const std::string &text);

} // namespace vb
