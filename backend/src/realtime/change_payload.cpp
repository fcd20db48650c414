#include "realtime/change_payload.h"

namespace vb::realtime {

namespace {

const char *actionName(char action)
{
    switch (action) {
    case 'I':
        return "INSERT";
    case 'U':
        return "UPDATE";
    default:
        return "DELETE";
    }
}

// Appends `"name":value` to an object under construction ("{" so far, or "{...").
void addMember(std::string &object, const Column &column, const WalValue &value)
{
    if (object.size() > 1)
        object += ',';
    object += jsonString(column.name) + ":" + jsonOf(value, &column);
}

} // namespace

bool hearsOf(const TableInfo &table, Role role)
{
    for (const auto &column : table.columns)
        if (column.selectable[static_cast<int>(role)])
            return true;
    return false;
}

const WalValue *shownValue(const WalMessage &change, const TableInfo &table, const Column &column, Role role)
{
    if (!column.selectable[static_cast<int>(role)])
        return nullptr;
    if (change.action == 'D') {
        // A delete is not checked against row security (its row is gone), so on a table with it
        // the frame shows only the key, and a filter on any other column never matches. This is
        // stricter than hosted Realtime on purpose: it matches filters against the whole old row
        // where the table has full replica identity, so any member could learn a deleted row's
        // columns by trying filters. A client gets the DELETE with old_record holding the key
        // alone, and none at all for a binding filtered on another column.
        if (table.rowSecurity && !column.primaryKey)
            return nullptr;
        return findValue(change.identity, column.name);
    }
    if (const WalValue *value = findValue(change.columns, column.name))
        return value;
    return findValue(change.identity, column.name); // unchanged TOAST
}

std::string changeData(const WalMessage &change, const TableInfo &table, std::string_view commitTimestamp,
                       Role role, bool unauthorized)
{
    const int r = static_cast<int>(role);
    std::string columns = "[", record = "{", old = "{";
    for (const auto &column : table.columns) {
        if (!column.selectable[r])
            continue;
        if (columns.size() > 1)
            columns += ',';
        columns += R"({"name":)" + jsonString(column.name) + R"(,"type":)" + jsonString(column.typname) + "}";
    }
    columns += ']';
    for (const auto &column : table.columns) {
        if (!column.selectable[r] || unauthorized)
            continue;
        const WalValue *shown = shownValue(change, table, column, role);
        if (change.action == 'U') {
            if (const WalValue *value = findValue(change.identity, column.name))
                addMember(old, column, *value);
        }
        if (shown)
            addMember(change.action == 'D' ? old : record, column, *shown);
    }
    record += '}';
    old += '}';
    std::string errors = "null";
    if (!table.hasPrimaryKey())
        errors = R"(["Error 400: Bad Request, no primary key"])";
    else if (unauthorized)
        errors = R"(["Error 401: Unauthorized"])";
    std::string data = R"({"schema":)" + jsonString(table.schema) + R"(,"table":)" + jsonString(table.name) +
                       R"(,"commit_timestamp":)" + jsonString(commitTimestamp) + R"(,"type":")" +
                       actionName(change.action) + R"(","columns":)" + columns;
    if (change.action != 'D')
        data += R"(,"record":)" + record;
    if (change.action != 'I')
        data += R"(,"old_record":)" + old;
    data += R"(,"errors":)" + errors + "}";
    return data;
}

std::string changePayload(const std::vector<std::uint32_t> &ids, std::string_view data)
{
    std::string payload;
    payload.reserve(data.size() + 16 + ids.size() * 8);
    payload += R"({"ids":[)";
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (k)
            payload += ',';
        payload += std::to_string(ids[k]);
    }
    payload += R"(],"data":)";
    payload += data;
    payload += '}';
    return payload;
}

} // namespace vb::realtime
