// The `filter` of a postgres_changes binding: "<column>=<op>.<value>" with op one of
// eq, neq, lt, lte, gt, gte, in (in takes "(a,b,...)", values double-quoted when they
// hold , ( ) or "). Matched in-process against the row images of the stream.
#pragma once

#include "realtime/catalog.h"
#include "realtime/wal.h"

#include <optional>
#include <string>
#include <vector>

namespace vb::realtime {

enum class FilterOp { Eq, Neq, Lt, Lte, Gt, Gte, In };

struct Filter {
    std::string column;
    FilterOp op = FilterOp::Eq;
    std::vector<std::string> values; // one, except for In

    // nullopt when the text is not a filter this server understands.
    static std::optional<Filter> parse(const std::string &text);
    // Empty when the values suit the column's type; otherwise why not.
    std::string checkAgainst(const Column &target) const;
    bool matches(const WalValue &value, const Column &target) const;
};

} // namespace vb::realtime
