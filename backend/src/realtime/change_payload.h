// The `postgres_changes` payload of one decoded change, as hosted Realtime sends it:
// {"ids":[...],"data":{"schema","table","commit_timestamp","type","columns","record","old_record","errors"}}.
// Built as text, not as a JSON value, so that every value keeps the digits PostgreSQL wrote
// (numeric(12,2) stays 12.50, integers beyond 2^53 stay whole).
#pragma once

#include "realtime/catalog.h"
#include "realtime/wal.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vb::realtime {

// `data` for subscribers acting as `role`: only the columns the role may select; with
// `unauthorized` (the role cannot read the primary key of a table with row security) no row
// at all and the 401 error. `commitTimestamp` is already in the frame's form (commitTimestamp()).
std::string changeData(const WalMessage &change, const TableInfo &table, std::string_view commitTimestamp,
                       Role role, bool unauthorized);

// The whole payload: `data` for the bindings `ids` of one channel.
std::string changePayload(const std::vector<std::uint32_t> &ids, std::string_view data);

} // namespace vb::realtime
