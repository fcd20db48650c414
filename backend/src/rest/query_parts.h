// The parts of a PostgREST request that become SQL: select list, filters, order,
// paging and preferences. Identifiers come only from the catalog, values only as
// bound parameters; anything else is refused with a PostgREST-shaped error (thrown).
#pragma once

#include "common/sql_text.h"
#include "db/pool.h"
#include "http/message.h"
#include "rest/api_error.h"
#include "rest/catalog.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vb::rest {

using vb::quoteIdentifier;
// "public"."name"
std::string qualified(const std::string &name);

// Collects the values of one statement and hands out their placeholders.
class Parameters
{
public:
    std::string add(db::Value value);
    std::vector<db::Value> take() { return std::move(m_values); }

private:
    std::vector<db::Value> m_values;
};

// A name from the request (table, function, column, alias, argument) refused when it holds a
// NUL, with the error the database gives a NUL in a value: SQL text ends at a NUL. Hosted
// PostgREST may instead call such a name unknown.
void checkName(std::string_view name);
// checkName over the route and every key and value of the query string, before any name there
// is looked up: select, order, on_conflict, columns and filter keys all carry names, and a filter
// value with a NUL gets the same error from the database.
void checkNames(std::string_view route, const http::Request &request);
// The answer for a NUL that reached a quoted name anyway (NulInSqlText).
ApiError nulInName();

// Query-string keys that are not filters.
bool isReservedKey(const std::string &key);

// `select=` as a SQL select list over `table` (its rows called `source`); `*` names the
// table's columns, so helper columns of a statement never reach the answer.
std::string selectList(const Table &table, const std::optional<std::string> &select);
// " where …" from the request's filters, columns qualified with `qualifier`; "" without filters.
// `skip`: query keys that are not filters here (a function's arguments in a GET call).
std::string whereClause(const Table &table, const http::Request &request, const std::string &qualifier,
                        Parameters &parameters, const std::vector<std::string> &skip = {});
// " order by …", or "".
std::string orderClause(const Table &table, const std::optional<std::string> &order);
// The columns an upsert's conflict is on: `on_conflict=` (names separated by commas, spaces
// around them ignored), else the primary key; empty when the table has neither.
std::vector<std::string> conflictTarget(const Table &table, const std::optional<std::string> &onConflict);
// " limit … offset …", or "".
std::string pagingClause(const http::Request &request, Parameters &parameters, long &offset);

struct Preferences {
    bool representation = false;
    std::optional<std::string> resolution; // merge-duplicates | ignore-duplicates
    std::vector<std::string> applied;      // for the Preference-Applied header

    static Preferences of(const http::Request &request);
};

// The request's query string as name/value pairs, percent-decoded, in order.
std::vector<std::pair<std::string, std::string>> queryPairs(const http::Request &request);

} // namespace vb::rest
