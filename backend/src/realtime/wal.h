// wal2json (format version 2) messages and how their values become the JSON that
// hosted Realtime sends: to_jsonb's rendering of each column's type.
#pragma once

#include "realtime/catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::realtime {

struct WalValue {
    enum class Kind { Null, Bool, Text } kind = Kind::Null;
    bool boolean = false;
    std::string text; // the type's text output; numbers keep the digits wal2json wrote
};

struct WalColumn {
    std::string name;
    WalValue value;
};

struct WalMessage {
    char action = 0;       // B, C, I, U, D (others are ignored)
    std::uint32_t xid = 0; // the transaction's id (0: not given)
    std::string schema;
    std::string table;
    std::string timestamp;           // B and C
    std::vector<WalColumn> columns;  // I, U: the new row (unchanged TOAST values missing)
    std::vector<WalColumn> identity; // U, D: replica identity of the old row
};

// Parses one message; nullopt when it is not a wal2json v2 object.
std::optional<WalMessage> parseWalMessage(std::string_view json);
// The value of the column `name` among `columns`; nullptr when it is not there.
const WalValue *findValue(const std::vector<WalColumn> &columns, const std::string &name);

// `value` rendered as to_jsonb renders a value of `column`'s type.
std::string jsonOf(const WalValue &value, const Column *column);
// A PostgreSQL array literal as a JSON array of elements of the given type.
std::string arrayJson(std::string_view literal, const std::string &elemTypname, char elemCategory);
// "2024-05-01 10:00:00.123456+00" -> "2024-05-01T10:00:00.123Z" (commit_timestamp's form).
std::string commitTimestamp(std::string_view pgTimestamp);
std::string jsonString(std::string_view text);

// LSNs as PostgreSQL writes them ("16/B374D848").
std::string formatLsn(std::uint64_t lsn);

} // namespace vb::realtime
