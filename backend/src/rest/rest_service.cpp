/*
 * Turns an HTTP request for a table or function into one SQL statement, runs it under the caller's
 * database role and shapes the database's answer into a PostgREST reply. handle checks the schema
 * header and the token and isolates the name; dispatch looks that name up in the catalog and
 * passes on to read, insert, updateOrDelete or call. Those build the SQL and a callback, and run
 * sends both off behind the session settings, so the reply is written later, from the callback.
 * Errors found while building are thrown as ApiError and become replies in dispatch. A name the
 * catalog lacks can trigger one catalog refresh, after which dispatch runs again with
 * catalogRefreshed set.
 */
#include "rest/rest_service.h"

#include "common/json_input.h"
#include "common/jwt.h"
#include "common/log.h"
#include "rest/api_error.h"
#include "rest/query_parts.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vb::rest {

using nlohmann::json;

namespace {

// Serves both ways: looked for in the accept header, and sent back as the content type when a
// single object was asked for.
constexpr std::string_view kObjectMediaType = "application/vnd.pgrst.object+json";
// Marks the single-object check of a write; the failing cast carries the row count.
constexpr std::string_view kSingleMarker = "PGRST116:";

// A substring match, so the media type is also found inside a longer accept list or with
// parameters after it. Quality values are not weighed.
bool wantsSingleObject(const http::Request &request)
{
    const auto *accept = request.header("accept");
    return accept && accept->find(kObjectMediaType) != std::string::npos;
}

// Used for zero rows as well as for several, since both fail to be exactly one object. Reads count
// the rows after the query; writes take the number from the failed cast that mutationAggregate
// plants.
ApiError singularityError(long rows)
{
    return ApiError{406, "PGRST116", "Cannot coerce the result to a single JSON object",
                    "The result contains " + std::to_string(rows) + " rows", std::nullopt};
}

// The steady clock does not jump when the system time is changed, so differences between two
// readings are reliable. The value itself is no calendar time and must not be stored or shown as
// one.
std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string contentRange(long offset, long rows)
{
    if (rows <= 0)
        return "*/*";
    return std::to_string(offset) + "-" + std::to_string(offset + rows - 1) + "/*";
}

// The media type is changed by overwriting the first header, so this depends on Response::json
// placing the content type at index 0.
http::Response jsonResponse(int status, std::string body, bool single)
{
    auto response = http::Response::json(status, std::move(body));
    if (single)
        response.headers[0].second = std::string(kObjectMediaType) + "; charset=utf-8";
    return response;
}

// Joins the applied preferences with ", " into one header; with none applied the header is left
// out rather than sent empty.
void withPreferences(http::Response &response, const Preferences &preferences)
{
    if (preferences.applied.empty())
        return;
    std::string applied;
    for (const auto &item : preferences.applied)
        applied += (applied.empty() ? "" : ", ") + item;
    response.with("preference-applied", applied);
}

// Reads the count from either shape of statement used here: the aggregates put it as text in the
// first column of their one row, while a plain write returns no rows and leaves it in the command
// tag. "INSERT 0 3" gives 3, as the search runs from the right; a tag without a space gives 0.
long countOf(const db::Result &result)
{
    if (!result.rows.empty() && !result.rows[0].empty() && result.rows[0][0])
        return std::stol(*result.rows[0][0]);
    // A statement without RETURNING: the count is the last word of its tag ("UPDATE 3").
    const auto space = result.commandTag.rfind(' ');
    return space == std::string::npos ? 0 : std::atol(result.commandTag.c_str() + space + 1);
}

// The aggregate over a statement's rows that every answer with rows uses.
std::string aggregate(const std::string &source, bool single)
{
    // Column 0 is the row count and column 1 the JSON body; the answer callbacks read them by
    // these positions. With no group by, exactly one row comes back even for an empty source, and
    // there json_agg is null, so coalesce supplies '[]' or, for a single object, 'null'.
    std::string sql = "select count(*)::text, ";
    sql += single ? "coalesce((json_agg(_postgrest_t) -> 0)::text, 'null')"
                  : "coalesce(json_agg(_postgrest_t), '[]')::text";
    return "with pgrst_source as (" + source + ") " + sql + " from pgrst_source _postgrest_t";
}

// A write with RETURNING: its rows as the answer, their count, optionally how many were
// inserted rather than merged, and the single-object check.
std::string mutationAggregate(const std::string &mutation, const Table &table,
                              const std::optional<std::string> &select, bool single, bool countInserted)
{
    // Result columns by position: 0 the number of rows written, 1 the JSON body, 2 the number
    // inserted or null, 3 the check for a single object. insert and updateOrDelete read them by
    // index, so a new column belongs at the end.
    const std::string total = "(select count(*) from pgrst_mutation)";
    // The mutation must alias its target table as "source", which both callers do. Returning
    // source.* leaves out the columns of the joined "_" record in an update. xmax is 0 on a
    // freshly inserted row and not on one that the conflict clause updated, which tells the two
    // apart.
    std::string sql = "with pgrst_mutation as (" + mutation + " returning source.*" +
                      (countInserted ? ", (source.xmax = 0) as pgrst_inserted" : "") +
                      "), pgrst_source as (select " + selectList(table, select) +
                      " from pgrst_mutation source) select " + total + "::text, ";
    // The body comes from pgrst_source, where the select list has been applied, so the helper
    // column pgrst_inserted stays out of the JSON.
    sql += single ? "coalesce((json_agg(_postgrest_t) -> 0)::text, 'null')"
                  : "coalesce(json_agg(_postgrest_t), '[]')::text";
    sql += countInserted ? ", (select count(*) from pgrst_mutation where pgrst_inserted)::text" : ", null";
    // With 3 rows the case evaluates 'PGRST116:3'::int, which cannot be cast. The error aborts the
    // transaction and with it the write, so a request for one object never leaves several rows
    // changed. With exactly 1 row the case has no branch to take and yields null.
    if (single)
        sql += ", case when " + total + " <> 1 then ('" + std::string(kSingleMarker) + "' || " + total +
               ")::int end";
    return sql + " from pgrst_source _postgrest_t";
}

// The JSON body of a write or a call, or PGRST102 when it is not JSON or nests deeper than
// parseUntrusted allows (stricter than PostgREST, which reads any depth). The keys of the object,
// or of each object in an array, name columns or arguments.
json requestBody(const http::Request &request)
{
    auto body = parseUntrusted(request.body);
    if (!body)
        throw ApiError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
    // Checks names at the top level only: keys nested inside a column's value are data, not column
    // or argument names. Array elements that are not objects pass here and are left to the caller
    // to refuse.
    const auto checkKeys = [](const json &object) {
        if (object.is_object())
            for (const auto &item : object.items())
                checkName(item.key());
    };
    checkKeys(*body);
    if (body->is_array())
        std::for_each(body->begin(), body->end(), checkKeys);
    return std::move(*body);
}

} // namespace

// Each check here replies and returns at once, so a request reaches dispatch only with the public
// schema, an admitted caller and a path of one name, or of one name behind "/rpc/".
void RestService::handle(const http::ExchangePtr &exchange, std::string_view route)
{
    const auto &request = exchange->request();
    // Reads name their schema in accept-profile and writes in content-profile. Without the header,
    // "public" is taken as meant.
    const bool reading = request.method == "GET" || request.method == "HEAD";
    if (const auto *profile = request.header(reading ? "accept-profile" : "content-profile");
        profile && *profile != "public")
        return exchange->reply(ApiError{406, "PGRST106", "The schema must be one of the following: public",
                                        std::nullopt, std::nullopt}
                                   .response());

    const auto checked = auth::checkCaller(request, m_services.project.jwtSecret, jwt::nowSeconds());
    if (!checked.admitted()) {
        // Expiry has a code of its own, PGRST303, so that a client can tell a token worth renewing
        // from one that was refused for another reason.
        const bool expired = checked.tokenFailure == jwt::Failure::Expired;
        std::string failure;
        if (checked.status == auth::CallerStatus::RoleNotAllowed)
            failure = "JWT role is not allowed";
        else if (expired)
            failure = "JWT expired";
        else // a header without a bearer token reads as an empty, malformed one
            failure = "JWT could not be verified: " +
                      std::string(jwt::describe(checked.status == auth::CallerStatus::BadToken
                                                    ? checked.tokenFailure
                                                    : jwt::Failure::Malformed));
        auto response =
            ApiError{401, expired ? "PGRST303" : "PGRST301", failure, std::nullopt, std::nullopt}.response();
        // The same failure text goes into the body and into this header, inside a quoted string,
        // so a new failure message must not contain double quotes.
        response.with("www-authenticate",
                      "Bearer error=\"invalid_token\", error_description=\"" + failure + "\"");
        return exchange->reply(std::move(response));
    }
    const Caller &caller = checked.caller;
    // Split on the raw slashes first: an encoded slash belongs to a name.
    constexpr std::string_view rpcPrefix = "/rpc/";
    const bool isCall = route.substr(0, rpcPrefix.size()) == rpcPrefix;
    const std::string_view name =
        route.substr(isCall ? rpcPrefix.size() : std::min<std::size_t>(1, route.size()));
    // Refuses an empty name, as in "/" or "/rpc/", and a further raw slash, as in "/a/b". An
    // encoded slash passes, because decoding comes after this test.
    if (route.empty() || route[0] != '/' || name.empty() || name.find('/') != std::string_view::npos)
        return exchange->reply(
            ApiError{404, "PGRST125", "Invalid path specified in request URL", std::nullopt, std::nullopt}
                .response());
    // Decoding happens exactly once, here. A retry after a catalog refresh hands dispatch the
    // decoded route again and must not go back through handle.
    dispatch(exchange, (isCall ? "/rpc/" : "/") + http::percentDecode(name, false), caller, false);
}

// Expects a decoded route that starts with "/". It is entered from handle and again from the
// callback of refreshCatalogAndRetry, so the try block has to sit here to turn errors into replies
// on both paths.
void RestService::dispatch(const http::ExchangePtr &exchange, const std::string &route, const Caller &caller,
                           bool catalogRefreshed)
{
    try {
        // Inside the try, so that a refused name is answered like other request errors, and ahead
        // of the catalog lookup that would use the name.
        checkNames(route, exchange->request());
        const auto &method = exchange->request().method;
        constexpr std::string_view rpcPrefix = "/rpc/";
        if (route.rfind(rpcPrefix, 0) == 0) {
            if (method != "POST" && method != "GET" && method != "HEAD")
                throw ApiError{405, "PGRST117", "Unsupported HTTP method: " + method, std::nullopt,
                               std::nullopt};
            return call(exchange, route.substr(rpcPrefix.size()), caller, catalogRefreshed);
        }
        const std::string name = route.substr(1);
        // Held in a local for the whole dispatch, because table points into this catalog and a
        // refresh may install another one meanwhile. The callbacks given to run outlive this scope
        // and therefore capture no Table.
        const auto catalog = m_catalog.get();
        const Table *table = catalog->table(name);
        if (!table) {
            // True means the refresh has taken over the exchange and will reply through a second
            // dispatch; going on here would answer twice.
            if (!catalogRefreshed && refreshCatalogAndRetry(exchange, route, caller))
                return;
            throw ApiError{404, "PGRST205",
                           "Could not find the table 'public." + name + "' in the schema cache", std::nullopt,
                           std::nullopt};
        }
        // The method is looked at only after the table was found, so an unknown table is answered
        // 404 even with an unsupported method.
        if (method == "GET" || method == "HEAD")
            return read(exchange, *table, caller);
        if (method == "POST")
            return insert(exchange, *table, caller);
        if (method == "PATCH" || method == "DELETE")
            return updateOrDelete(exchange, *table, caller);
        throw ApiError{405, "PGRST117", "Unsupported HTTP method: " + method, std::nullopt, std::nullopt};
    } catch (const ApiError &error) {
        exchange->reply(error.response());
    } catch (const NulInSqlText &) {
        exchange->reply(nulInName().response());
    }
}

// One select supplies the rows, and aggregate folds it into a count and a JSON text. Rows are
// aliased "source", the qualifier that the filters use.
void RestService::read(const http::ExchangePtr &exchange, const Table &table, const Caller &caller)
{
    const auto &request = exchange->request();
    Parameters parameters;
    long offset = 0;
    // Building this string also fills parameters and offset, so it has to be complete before
    // take() empties the values and before the lambda copies offset.
    const std::string source =
        "select " + selectList(table, request.queryParam("select")) + " from " + qualified(table.name) +
        " source" + whereClause(table, request, "source", parameters) +
        orderClause(table, request.queryParam("order")) + pagingClause(request, parameters, offset);
    const bool single = wantsSingleObject(request);
    const bool head = request.method == "HEAD";
    run(exchange, caller, {aggregate(source, single), parameters.take()},
        [single, head, offset](const db::Result &result) {
            const long rows = countOf(result);
            // Checking after the query is enough for a read, since there is nothing to undo.
            // Writes need the check inside the statement instead.
            if (single && rows != 1)
                return singularityError(rows).response();
            // HEAD runs the same query as GET, so its status and content-range match, but the body
            // is dropped.
            auto response =
                jsonResponse(200, head ? std::string() : result.rows[0][1].value_or("[]"), single);
            response.with("content-range", contentRange(offset, rows));
            return response;
        });
}

// The parsed body is used to check the shape and to collect column names; the values travel as the
// request's own text in one bound parameter, which PostgreSQL unpacks into rows.
void RestService::insert(const http::ExchangePtr &exchange, const Table &table, const Caller &caller)
{
    const auto &request = exchange->request();
    const auto body = requestBody(request);
    // An empty array passes, since all_of holds for no elements, and becomes an insert of zero
    // rows.
    if (!body.is_object() && !(body.is_array() && std::all_of(body.begin(), body.end(), [](const json &row) {
                                   return row.is_object();
                               })))
        throw ApiError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
    if (!table.insertable)
        throw ApiError{405, "PGRST120", "Cannot insert into " + table.name, std::nullopt, std::nullopt};

    // The first row names the columns; every row must name the same ones.
    // A reference into the body: a copy would recurse once per level of nesting.
    static const json noColumns = json::object();
    // For an empty array the reference needs an object that lives on, which is why noColumns is
    // static. It then yields no column names.
    const json &first = !body.is_array() ? body : body.empty() ? noColumns : body[0];
    std::vector<std::string> columns;
    for (const auto &item : first.items())
        columns.push_back(item.key());
    // Equal size plus every column present means equal key sets, whatever the order: {"a":1,"b":2}
    // goes with {"b":3,"a":4}, but not with {"a":1}. Without this, a key missing from a later row
    // would be stored as null instead of the column default.
    if (body.is_array())
        for (const auto &row : body)
            if (row.size() != columns.size() ||
                !std::all_of(columns.begin(), columns.end(),
                             [&](const std::string &c) { return row.contains(c); }))
                throw ApiError{400, "PGRST102", "All object keys must match", std::nullopt, std::nullopt};
    std::string columnList;
    for (const auto &name : columns) {
        // Requiring the column in the catalog turns an unknown key into PGRST204 here, before a
        // statement is sent.
        if (!table.column(name))
            throw ApiError{400, "PGRST204",
                           "Could not find the '" + name + "' column of '" + table.name +
                               "' in the schema cache",
                           std::nullopt, std::nullopt};
        columnList += (columnList.empty() ? "" : ", ") + quoteIdentifier(name);
    }

    const auto preferences = Preferences::of(request);
    Parameters parameters;
    // A single object is wrapped into an array, {"a":1} becoming [{"a":1}], so one form of SQL
    // serves both. The text is otherwise passed on unparsed, which keeps numbers as the client
    // wrote them.
    const std::string rows = parameters.add(body.is_array() ? request.body : "[" + request.body + "]");
    std::string sql = "insert into " + qualified(table.name) + " as source";
    // json_populate_recordset gives values the column types of the table. Columns not in the list
    // are left out of the insert and so get their defaults. With no columns the empty select still
    // yields a row of defaults per element: {} inserts one row, [] inserts none.
    sql += columns.empty() ? " select from json_populate_recordset(null::" + qualified(table.name) + ", " +
                                 rows + "::json) _"
                           : " (" + columnList + ") select " + columnList +
                                 " from json_populate_recordset(null::" + qualified(table.name) + ", " +
                                 rows + "::json) _";
    // Without a resolution preference there is no conflict clause, and a duplicate key comes back
    // as a database error.
    if (preferences.resolution) {
        const std::vector<std::string> target = conflictTarget(table, request.queryParam("on_conflict"));
        if (target.empty())
            throw ApiError{400, "PGRST100", "an upsert needs a primary key or on_conflict", std::nullopt,
                           std::nullopt};
        std::string targetList;
        for (const auto &name : target)
            targetList += (targetList.empty() ? "" : ", ") + quoteIdentifier(name);
        sql += " on conflict (" + targetList + ")";
        // With no columns given there is nothing to assign, and "do update set" with an empty list
        // would be a syntax error, so a conflict is then ignored under either resolution.
        if (*preferences.resolution == "ignore-duplicates" || columns.empty()) {
            sql += " do nothing";
        } else {
            // "excluded" is the row that failed to go in. Only the columns sent are overwritten,
            // so the rest of the existing row keeps its values.
            sql += " do update set ";
            for (std::size_t i = 0; i < columns.size(); ++i)
                sql += (i ? ", " : "") + quoteIdentifier(columns[i]) + " = excluded." +
                       quoteIdentifier(columns[i]);
        }
    }

    const bool single = wantsSingleObject(request);
    // A merging upsert answers 200 when it inserted nothing; the row's xmax tells.
    const bool merging = preferences.resolution == "merge-duplicates" && table.isTable;
    // These cases need columns that a plain insert does not return: the rows themselves, the
    // single-object check, or the number inserted. Otherwise the cheaper statement without
    // returning is kept.
    if (preferences.representation || single || merging)
        sql = mutationAggregate(sql, table, request.queryParam("select"), single, merging);
    const bool representation = preferences.representation;
    run(
        exchange, caller, {sql, parameters.take()},
        [single, representation, merging, preferences](const db::Result &result) {
            // Index 2 is read only when merging, and merging forces the wrapped statement above,
            // so the column exists. Merging two existing rows gives "0" and 200; one new row among
            // them gives "1" and 201.
            const int status = merging && result.rows[0][2].value_or("0") == "0" ? 200 : 201;
            auto response = representation ? jsonResponse(status, result.rows[0][1].value_or("[]"), single)
                                           : http::Response::empty(status);
            response.with("content-range", "*/*");
            withPreferences(response, preferences);
            return response;
        },
        single);
}

// Both methods alias the target as "source" and share the filters, the wrapping and the answer;
// they differ in the start of the statement and in content-range.
void RestService::updateOrDelete(const http::ExchangePtr &exchange, const Table &table, const Caller &caller)
{
    const auto &request = exchange->request();
    const bool isDelete = request.method == "DELETE";
    Parameters parameters;
    std::string sql;
    if (isDelete) {
        sql = "delete from " + qualified(table.name) + " as source";
    } else {
        const auto body = requestBody(request);
        // An update applies one set of values to the rows that match, so an array is refused,
        // unlike in insert.
        if (!body.is_object())
            throw ApiError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
        std::string assignments;
        for (const auto &item : body.items()) {
            if (!table.column(item.key()))
                throw ApiError{400, "PGRST204",
                               "Could not find the '" + item.key() + "' column of '" + table.name +
                                   "' in the schema cache",
                               std::nullopt, std::nullopt};
            assignments += (assignments.empty() ? "" : ", ") + quoteIdentifier(item.key()) + " = _." +
                           quoteIdentifier(item.key());
        }
        // An empty object names nothing to change. It is answered as done without a query, since
        // "set" with no assignments would not parse.
        if (assignments.empty()) {
            auto response = http::Response::empty(204);
            response.with("content-range", "*/*");
            return exchange->reply(std::move(response));
        }
        // json_populate_record yields a single typed row "_", so joining it does not multiply the
        // target rows. For {"done":true} the assignment reads "done" = _."done". Only keys that
        // were sent are assigned, because the other fields of "_" come out null.
        sql = "update " + qualified(table.name) + " as source set " + assignments +
              " from (select * from json_populate_record(null::" + qualified(table.name) + ", " +
              parameters.add(request.body) + "::json)) _";
    }
    // The qualifier is needed: in an update "_" has the same column names as the table, and an
    // unqualified one would be ambiguous.
    sql += whereClause(table, request, "source", parameters);

    const auto preferences = Preferences::of(request);
    const bool single = wantsSingleObject(request);
    // A single object is checked even when no rows are to be returned, since the check lives in
    // the wrapped statement.
    if (preferences.representation || single)
        sql = mutationAggregate(sql, table, request.queryParam("select"), single, false);
    const bool representation = preferences.representation;
    run(
        exchange, caller, {sql, parameters.take()},
        [single, representation, preferences, isDelete](const db::Result &result) {
            const long rows = countOf(result);
            auto response = representation ? jsonResponse(200, result.rows[0][1].value_or("[]"), single)
                                           : http::Response::empty(204);
            response.with("content-range", isDelete ? "*/*" : contentRange(0, rows));
            withPreferences(response, preferences);
            return response;
        },
        single);
}

// Gathers the arguments as a JSON object, picks the overload by their names, then builds the call
// from two pieces: "invocation", the function with its argument list, and "from", the record that
// supplies typed values.
void RestService::call(const http::ExchangePtr &exchange, const std::string &name, const Caller &caller,
                       bool catalogRefreshed)
{
    const auto &request = exchange->request();
    const bool viaGet = request.method != "POST";
    json arguments = json::object();
    if (viaGet) {
        // In a GET call the query names the arguments; its other keys filter the result.
        const auto catalog = m_catalog.get();
        // A key counts as an argument when any overload of this name has it, because the overload
        // is chosen later from the keys found. The init-captures are there because C++17 lambdas
        // cannot capture structured bindings directly.
        const auto [first, last] = catalog->functions.equal_range(name);
        const auto isArgument = [&, first = first, last = last](const std::string &key) {
            return std::any_of(first, last, [&](const auto &entry) {
                const auto &list = entry.second.arguments;
                return std::any_of(list.begin(), list.end(),
                                   [&](const Argument &a) { return a.name == key; });
            });
        };
        // Values stay strings, so a=1 becomes {"a":"1"}, and the database converts them to the
        // argument's type. If a key is repeated, the last value wins.
        for (const auto &[key, value] : queryPairs(request))
            if (!isReservedKey(key) && key != "apikey" && isArgument(key))
                arguments[key] = value;
    } else if (!request.body.empty()) {
        arguments = requestBody(request);
        if (!arguments.is_object())
            throw ApiError{400, "PGRST102", "Empty or invalid json", std::nullopt, std::nullopt};
    }
    // The overload is selected by the set of names alone; neither values nor their JSON types play
    // a part.
    std::vector<std::string> given;
    for (const auto &item : arguments.items())
        given.push_back(item.key());

    const auto catalog = m_catalog.get();
    const Function *function = catalog->function(name, given);
    if (!function) {
        if (!catalogRefreshed && refreshCatalogAndRetry(exchange, "/rpc/" + name, caller))
            return;
        // Sorting makes the message independent of the order sent, for example public.add(a, b).
        // It runs only on the failing path, which ends in the throw.
        std::sort(given.begin(), given.end());
        std::string signature;
        for (const auto &key : given)
            signature += (signature.empty() ? "" : ", ") + key;
        throw ApiError{404, "PGRST202",
                       "Could not find the function public." + name + "(" + signature +
                           ") in the schema cache",
                       "Searched for the function public." + name +
                           (given.empty() ? " without parameters" : " with parameters " + signature) +
                           ", but no matches were found in the schema cache.",
                       std::nullopt};
    }

    Parameters parameters;
    // The body goes to the database as sent: re-serialising it would turn 2.50 into 2.5.
    const std::string argumentsJson = viaGet || request.body.empty() ? arguments.dump() : request.body;
    std::string invocation, from;
    // A function whose one argument has no name cannot be matched by key, so it receives the whole
    // JSON text, cast to the argument's type.
    if (function->arguments.size() == 1 && function->arguments[0].name.empty()) {
        invocation = qualified(function->name) + "(" + parameters.add(argumentsJson) +
                     "::" + function->arguments[0].type + ")";
    } else {
        std::string named, record;
        // Walks the function's arguments, not the request's, so types come from the catalog. For a
        // and b of type integer it builds "a" := _."a", "b" := _."b" and the record ("a" integer,
        // "b" integer).
        for (const auto &argument : function->arguments) {
            // An argument that was not sent is left out of the call, so its default applies;
            // passing null would override the default.
            if (std::find(given.begin(), given.end(), argument.name) == given.end())
                continue;
            named += (named.empty() ? "" : ", ") + quoteIdentifier(argument.name) + " := _." +
                     quoteIdentifier(argument.name);
            record += (record.empty() ? "" : ", ") + quoteIdentifier(argument.name) + " " + argument.type;
        }
        invocation = qualified(function->name) + "(" + named + ")";
        // With no arguments "from" stays empty and no value is bound, because an empty column list
        // after "as _" is not valid SQL. The cases below therefore test from.empty() to decide how
        // to attach the call.
        if (!record.empty())
            from = " from json_to_record(" + parameters.add(argumentsJson) + "::json) as _(" + record + ")";
    }

    std::string sql;
    const bool single = wantsSingleObject(request);
    bool objectResult = false;
    long offset = 0;
    switch (function->returns) {
    // The result is not read, as the answer is an empty 204; the select is there to execute the
    // function.
    case ReturnKind::Void:
        sql = "select " + invocation + from;
        break;
    case ReturnKind::Scalar:
        // "lateral" lets the call refer to the columns of "_" beside it. A single scalar yields
        // the literal '1' in the count column, so both forms have the layout that countOf and the
        // answer expect.
        sql = function->returnsSet
                  ? "select count(*)::text, coalesce(json_agg(r.v), '[]')::text" +
                        (from.empty() ? " from " : from + ", lateral ") + invocation + " as r(v)"
                  : "select '1', to_json(" + invocation + ")::text" + from;
        break;
    case ReturnKind::Composite: {
        // A set of rows reads like a table: select, filters, order and paging apply to it.
        objectResult = !function->returnsSet || single;
        // A table made from the function's result type lets the select, filter and order builders
        // check columns just as they do for a real table.
        const Table result = function->resultTable();
        // A GET call's arguments are query parameters too: the row filters must skip them.
        const std::vector<std::string> argumentNames = viaGet ? given : std::vector<std::string>{};
        // As in read, this fills parameters and offset and must come before take() and the lambda.
        // The arguments were bound earlier, and the filters and paging add theirs to the same
        // Parameters.
        const std::string source =
            "select " + selectList(result, request.queryParam("select")) +
            (from.empty() ? " from " : from + " cross join lateral ") + invocation + " as source" +
            whereClause(result, request, "source", parameters, argumentNames) +
            orderClause(result, request.queryParam("order")) + pagingClause(request, parameters, offset);
        sql = aggregate(source, objectResult);
        break;
    }
    }
    const bool isVoid = function->returns == ReturnKind::Void;
    // A function that does not return a set gives one result by nature, so the count is tested
    // only for sets.
    const bool checkSingle = single && function->returnsSet;
    const bool head = request.method == "HEAD";
    run(exchange, caller, {sql, parameters.take()},
        [isVoid, checkSingle, head, objectResult, offset](const db::Result &result) {
            if (isVoid)
                return http::Response::empty(204);
            const long rows = countOf(result);
            if (checkSingle && rows != 1)
                return singularityError(rows).response();
            // A scalar that is null arrives as SQL null in column 1, and the fallback turns it
            // into the JSON text null.
            auto response = jsonResponse(200, head ? std::string() : result.rows[0][1].value_or("null"),
                                         objectResult && checkSingle);
            response.with("content-range", contentRange(offset, rows));
            return response;
        });
}

// Sends the settings, then for reads the read-only switch, then the main statement, as one
// pipeline. The answer callback sees only the result of the last one, and only when nothing
// failed.
void RestService::run(const http::ExchangePtr &exchange, const Caller &caller, db::Statement main,
                      std::function<http::Response(const db::Result &)> answer, bool singleGuard)
{
    const auto &request = exchange->request();
    json headers = json::object();
    // Functions and policies can read the headers as one JSON object; if a name occurs twice, the
    // later value replaces the earlier.
    for (const auto &[name, value] : request.headers)
        headers[name] = value;
    // Roles keep the statement timeouts a hosted project gives them: a slow query must
    // not hold one of the few pooled connections for long.
    const char *timeout = caller.role == auth::Role::Anon            ? "3s"
                          : caller.role == auth::Role::Authenticated ? "8s"
                                                                     : "0";

    std::vector<db::Statement> statements;
    const bool reading = request.method == "GET" || request.method == "HEAD";
    // Must stay first: the role and claims set here are what the main statement's privileges and
    // row policies go by. The last argument, true, limits each setting to the transaction, so none
    // carries over to the next user of the pooled connection. A timeout of "0" means no limit.
    statements.push_back(
        {"select set_config('search_path', '\"public\", \"extensions\"', true), "
         "set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
         "set_config('request.method', $3, true), set_config('request.path', $4, true), "
         "set_config('request.headers', $5, true), set_config('request.cookies', '{}', true), "
         "set_config('statement_timeout', $6, true)",
         {std::string(auth::roleName(caller.role)), caller.claimsJson, request.method, request.path,
          // Header values are bytes, not always UTF-8 (a Latin-1 name, say): a byte that is
          // not text becomes U+FFFD rather than failing the request.
          headers.dump(-1, ' ', false, json::error_handler_t::replace), timeout}});
    // A pipeline runs as one implicit transaction, where SET TRANSACTION has no effect;
    // the setting itself does, for the rest of it. Reads must not write.
    if (reading)
        statements.push_back({"select set_config('transaction_read_only', 'on', true)", {}});
    // Must be added last, because the callback takes results.back() as the answer.
    statements.push_back(std::move(main));
    // Copied out because caller is a reference that need not outlive this call, while the callback
    // runs later.
    const bool anonymous = caller.anonymous();
    runFor(m_services, exchange, std::move(statements),
           [exchange, answer = std::move(answer), anonymous, singleGuard](db::Outcome outcome) {
               // A failure of the connection, as opposed to an error reported by a statement,
               // leaves no result to inspect, so it is tested first.
               if (outcome.failed) {
                   log::error({"rest", exchange->request().id}, "database unavailable: ", *outcome.failed);
                   return exchange->reply(ApiError{503, "PGRST001",
                                                   "Database client error. Retrying the connection.",
                                                   std::nullopt, std::nullopt}
                                              .response());
               }
               if (const auto *error = outcome.firstError()) {
                   // Recognises the cast planted by mutationAggregate. From a message holding
                   // "PGRST116:3" atol reads 3 and stops at the closing quote. singleGuard and the
                   // sqlstate are tested too, so that marker text in a client's own data is not
                   // mistaken for the check.
                   const auto marker = error->message.find(kSingleMarker);
                   if (singleGuard && error->sqlstate == "22P02" && marker != std::string::npos)
                       return exchange->reply(
                           singularityError(std::atol(error->message.c_str() + marker + kSingleMarker.size()))
                               .response());
                   return exchange->reply(fromDatabase(*error, anonymous).response());
               }
               exchange->reply(answer(outcome.results.back()));
           });
}

// Returns true when it has taken over the exchange, so the caller must return without replying,
// and false when the caller should answer "not found" itself.
bool RestService::refreshCatalogAndRetry(const http::ExchangePtr &exchange, const std::string &route,
                                         const Caller &caller)
{
    // New tables appear without a restart, but a stream of unknown names must not turn
    // into a stream of catalog reads.
    const auto now = nowMs();
    // Allows one refresh per 1000 ms across all requests. If two requests both read last = 5000 at
    // 6200, both pass the time test, but only one exchange succeeds; the other returns false and
    // does not wait for the new catalog.
    auto last = m_lastRefreshMs.load();
    if (now - last < 1000 || !m_lastRefreshMs.compare_exchange_strong(last, now))
        return false;
    // The route and caller are captured by value, since the originals belong to a dispatch that
    // has returned by then. "this" is a plain pointer, so the service must outlive a pending
    // query.
    runFor(m_services, exchange, {{Catalog::query(), {}}},
           [this, exchange, route, caller](db::Outcome outcome) {
               // If the query fails or the catalog cannot be read, the old one stays in use and
               // the request still goes on to a reply.
               if (!outcome.failed && !outcome.firstError() && outcome.results.back().scalar()) {
                   try {
                       setCatalog(Catalog::fromJson(*outcome.results.back().scalar()));
                   } catch (const std::exception &error) {
                       log::error({"rest", exchange->request().id}, "unreadable catalog: ", error.what());
                   }
               }
               // Passing true ends the cycle: a second miss is answered as not found instead of
               // asking for another refresh.
               dispatch(exchange, route, caller, true);
           });
    return true;
}

} // namespace vb::rest
