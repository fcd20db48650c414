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

// Whether subscribers acting as `role` hear of the table's changes at all: only when the role may
// select the table or at least one of its columns. Stricter than hosted Realtime on purpose, which
// still sends a role that may not a frame for each change, with its type and commit time and no
// row: here it gets no postgres_changes frame for the table at all. The join still
// succeeds and this is asked of every change, for the role of the token the channel holds then,
// so a client that joins before it signs in hears the table once it sends its new token.
bool hearsOf(const TableInfo &table, Role role);

// The value of `column` in the row the frame for `role` shows: the new row's (the old row's for
// a TOAST value the update left alone), or for a delete the old row's, of which a table with
// row-level security shows only the primary key. nullptr when the frame shows none. A binding's
// filter is matched against this alone, so that trying filters tells no more than the frames do.
const WalValue *shownValue(const WalMessage &change, const TableInfo &table, const Column &column, Role role);

// The whole payload: `data` for the bindings `ids` of one channel.
std::string changePayload(const std::vector<std::uint32_t> &ids, std::string_view data);

} // namespace vb::realtime
