// What the change stream knows about a published table, read from the catalog.
#pragma once

#include "auth/role.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vb::realtime {

// A subscriber acts as one of the API roles; anything else is refused at join.
using auth::kRoleCount;
using auth::Role;
using auth::roleName;

struct Column {
    std::string name;
    std::string typname;     // pg_type.typname, as clients see it in `columns`
    char category = 'U';     // pg_type.typcategory
    std::string elemTypname; // element type of an array column
    char elemCategory = 'U';
    std::string sqlType; // format_type(), for the generated check functions
    bool primaryKey = false;
    bool selectable[kRoleCount] = {false, false, false};
};

struct TableInfo {
    std::uint32_t oid = 0;
    std::string schema;
    std::string name;
    bool rowSecurity = false;
    std::vector<Column> columns; // in attnum order
    std::string checkFunction;   // qualified name of the generated RLS check, when rowSecurity

    const Column *column(const std::string &name) const;
    bool hasPrimaryKey() const;
    // The role may select every primary key column (hosted answers 401 otherwise).
    bool primaryKeySelectable(Role role) const;
    std::string qualified() const { return schema + "." + name; }
};

// Published tables by "schema.table".
using Catalog = std::map<std::string, TableInfo>;

} // namespace vb::realtime
