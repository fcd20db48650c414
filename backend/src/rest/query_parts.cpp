/*
 * Translates the query string and Prefer headers of a REST request into pieces of SQL. Column
 * names are looked up in the Table and written with quoteIdentifier, while filter values and
 * paging numbers go into Parameters and appear in the SQL as $1, $2 and so on. The statement must
 * therefore be run with the same Parameters object that its clauses were built with. The select
 * and order pieces refer to a row source called `source`, which the surrounding statement has to
 * define. Bad input is reported by throwing an ApiError.
 */
#include "rest/query_parts.h"

#include <algorithm>
#include <charconv>

namespace vb::rest {

namespace {

// Text made up only of blanks gives an empty string.
std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// Splits on commas outside double quotes and parentheses.
std::vector<std::string> splitTopLevel(std::string_view text)
{
    // Quotes and backslashes stay in the parts, so the caller has to unquote them. The text
    // a,"b,c",(d,e) gives three parts. There is always at least one part: empty text gives one
    // empty string, and a trailing comma adds an empty last part.
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a backslash and the next character are copied together, so an escaped
        // quote does not end the quoted section.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            current += c;
            current += text[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '(')
            ++depth;
        else if (!quoted && c == ')')
            --depth;
        if (c == ',' && !quoted && depth == 0) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Returns the catalog's own entry, so SQL is built from the catalog spelling. The reference lives
// as long as `table`.
const Column &requireColumn(const Table &table, const std::string &name)
{
    const Column *column = table.column(name);
    if (!column)
        throw unknownColumn(table.name, name);
    return *column;
}

// `in.(a,"b,c")` items as a PostgreSQL array literal, every element quoted.
std::string arrayLiteral(const std::string &list)
{
    // Example: (a,"b,c") becomes {"a","b,c"}. Since each element is quoted, a bare NULL, braces or
    // inner blanks are plain text to PostgreSQL and not array syntax.
    if (list.size() < 2 || list.front() != '(' || list.back() != ')')
        throw parseError("failed to parse filter (in." + list + ")", "a list must be enclosed in ()");
    std::string literal = "{";
    bool first = true;
    for (auto item : splitTopLevel(std::string_view(list).substr(1, list.size() - 2))) {
        item = trimmed(item);
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
            std::string unquoted;
            for (std::size_t i = 1; i + 1 < item.size(); ++i) {
                // The bound keeps a backslash directly before the closing quote as an ordinary
                // character, so the quote itself is not taken into the value.
                if (item[i] == '\\' && i + 2 < item.size())
                    ++i;
                unquoted += item[i];
            }
            item = unquoted;
        }
        if (!first)
            literal += ',';
        first = false;
        literal += '"';
        for (char c : item) {
            // Quotes and backslashes are special inside a quoted array element, so they are
            // escaped again after the unquoting above.
            if (c == '"' || c == '\\')
                literal += '\\';
            literal += c;
        }
        literal += '"';
    }
    // Splitting an empty list still gives one empty item, which would search for the empty string.
    // Starting over yields "{}", which matches no row.
    if (list == "()")
        literal = "{";
    return literal + "}";
}

// `column` must arrive already qualified and quoted, because it is put into the SQL as it is.
// "not.eq.5" drops the prefix, splits into "eq" and "5", and gives: not (column = $1).
std::string filterCondition(const std::string &column, std::string expression, Parameters &parameters)
{
    bool negated = false;
    if (expression.rfind("not.", 0) == 0) {
        negated = true;
        expression.erase(0, 4);
    }
    // Only the first dot separates the operator, so "eq.1.5" compares with "1.5".
    const auto dot = expression.find('.');
    if (dot == std::string::npos)
        throw parseError("failed to parse filter (" + expression + ")");
    const std::string op = expression.substr(0, dot);
    std::string value = expression.substr(dot + 1);

    static const std::pair<const char *, const char *> comparisons[] = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    std::string condition;
    for (const auto &[name, sql] : comparisons)
        if (op == name)
            condition = column + " " + sql + " " + parameters.add(value);
    if (op == "like" || op == "ilike") {
        // Clients write * as the wildcard, which needs no escaping in a URL; LIKE expects %.
        std::replace(value.begin(), value.end(), '*', '%');
        condition = column + " " + op + " " + parameters.add(value);
    } else if (op == "in") {
        // The whole list travels as one array parameter, so its length does not change the number
        // of placeholders.
        condition = column + " = any(" + parameters.add(arrayLiteral(value)) + ")";
    } else if (op == "is") {
        // IS takes a keyword and not a parameter, so the word written into the SQL comes from this
        // fixed list.
        static const char *keywords[] = {"null", "true", "false", "unknown"};
        const auto known = std::find(std::begin(keywords), std::end(keywords), value);
        if (known == std::end(keywords))
            throw parseError("failed to parse filter (is." + value + ")",
                             "is accepts null, true, false or unknown");
        condition = column + " is " + *known;
    }
    // Still empty means that no operator matched.
    if (condition.empty())
        throw parseError("failed to parse filter (" + op + "." + value + ")", "unknown operator " + op);
    return negated ? "not (" + condition + ")" : condition;
}

} // namespace

std::string qualified(const std::string &name)
{
    return "\"public\"." + quoteIdentifier(name);
}

// Placeholders count from 1 in the order of the calls, so the returned "$n" fits the n-th stored
// value. Adding equal values twice gives two placeholders.
std::string Parameters::add(db::Value value)
{
    m_values.push_back(std::move(value));
    return "$" + std::to_string(m_values.size());
}

// SQLSTATE 22021 has no rule of its own in the status mapping and so becomes 400. The anonymous
// flag has no effect on it.
ApiError nulInName()
{
    // Word for word what the pool answers for a parameter with a NUL.
    return fromDatabase(db::Error{"22021", "invalid byte sequence for encoding \"UTF8\": 0x00", {}, {}},
                        false);
}

void checkName(std::string_view name)
{
    if (name.find('\0') != std::string_view::npos)
        throw nulInName();
}

// Checks the decoded pairs, because a NUL arrives in the query string as %00 and shows up only
// after decoding.
void checkNames(std::string_view route, const http::Request &request)
{
    checkName(route);
    for (const auto &[key, value] : queryPairs(request)) {
        checkName(key);
        checkName(value);
    }
}

// Without on_conflict the primary key is the target, and the list is empty for a table that has
// none. The names come back unquoted.
std::vector<std::string> conflictTarget(const Table &table, const std::optional<std::string> &onConflict)
{
    if (!onConflict)
        return table.primaryKey;
    std::vector<std::string> target;
    std::string_view rest = *onConflict;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string name(rest.substr(0, comma));
        // A name of blanks only is erased completely by the first call. The second then computes
        // npos + 1, which is 0, and erases nothing more, so the lookup below rejects the empty
        // name.
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!table.column(name))
            throw unknownColumn(table.name, name);
        target.push_back(name);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return target;
}

// These keys steer the request and are not column filters, so a column with one of these names
// cannot be filtered on.
bool isReservedKey(const std::string &key)
{
    return key == "select" || key == "order" || key == "limit" || key == "offset" || key == "on_conflict" ||
           key == "columns";
}

// Keeps order and repeated keys, so a=gt.1&a=lt.5 gives two filters on the same column.
std::vector<std::pair<std::string, std::string>> queryPairs(const http::Request &request)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string_view rest = request.query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
        if (pair.empty())
            continue;
        // Splitting comes before decoding, so an encoded & or = stays part of its key or value. A
        // key without "=" gets an empty value.
        const auto eq = pair.find('=');
        pairs.emplace_back(http::percentDecode(pair.substr(0, eq)),
                           eq == std::string_view::npos ? std::string{}
                                                        : http::percentDecode(pair.substr(eq + 1)));
    }
    return pairs;
}

std::string selectList(const Table &table, const std::optional<std::string> &select)
{
    const auto allColumns = [&table] {
        std::string all;
        for (const auto &column : table.columns)
            all += (all.empty() ? "" : ", ") + std::string("source.") + quoteIdentifier(column.name);
        return all;
    };
    // With no known columns there is nothing to check names against, so `select` is ignored and
    // the whole row is returned.
    if (table.columns.empty()) // a function result of unknown shape
        return "source.*";
    if (!select || trimmed(*select).empty() || trimmed(*select) == "*")
        return allColumns();
    std::string list;
    for (const auto &raw : splitTopLevel(*select)) {
        std::string item = trimmed(raw);
        if (item.empty())
            throw parseError("failed to parse select parameter (" + *select + ")");
        if (item == "*") {
            list += (list.empty() ? "" : ", ") + allColumns();
            continue;
        }
        // This test must come before the alias split, or "id::text" would be read as alias "id"
        // for a column ":text".
        if (item.find_first_of("()!") != std::string::npos || item.find("::") != std::string::npos ||
            item.find("->") != std::string::npos)
            throw parseError("failed to parse select parameter (" + *select + ")",
                             "embedding, casts and JSON paths are not supported");
        std::string alias;
        // The alias stands first: "n:name" becomes source."name" as "n".
        if (const auto colon = item.find(':'); colon != std::string::npos) {
            alias = trimmed(item.substr(0, colon));
            item = trimmed(item.substr(colon + 1));
        }
        const Column &column = requireColumn(table, item);
        list += (list.empty() ? "" : ", ") + std::string("source.") + quoteIdentifier(column.name);
        if (!alias.empty())
            list += " as " + quoteIdentifier(alias);
    }
    return list;
}

// Joins all filters with "and" behind one leading " where ", or returns an empty string if there
// are none. Values are added to `parameters` in query order. A key that is neither reserved,
// skipped nor a column throws, so a misspelled filter cannot silently widen the result.
std::string whereClause(const Table &table, const http::Request &request, const std::string &qualifier,
                        Parameters &parameters, const std::vector<std::string> &skip)
{
    std::string clause;
    for (const auto &[key, value] : queryPairs(request)) {
        if (isReservedKey(key) || key == "apikey" || std::find(skip.begin(), skip.end(), key) != skip.end())
            continue;
        const Column &column = requireColumn(table, trimmed(key));
        clause += clause.empty() ? " where " : " and ";
        clause += filterCondition(qualifier + "." + quoteIdentifier(column.name), value, parameters);
    }
    return clause;
}

std::string orderClause(const Table &table, const std::optional<std::string> &order)
{
    if (!order || trimmed(*order).empty())
        return {};
    std::string clause;
    for (const auto &raw : splitTopLevel(*order)) {
        // "name.desc.nullslast" splits into three parts and gives: order by source."name" desc
        // nulls last.
        std::vector<std::string> parts;
        std::string_view rest = raw;
        while (true) {
            const auto dot = rest.find('.');
            parts.push_back(trimmed(rest.substr(0, dot)));
            if (dot == std::string_view::npos)
                break;
            rest.remove_prefix(dot + 1);
        }
        const Column &column = requireColumn(table, parts[0]);
        std::string term = "source." + quoteIdentifier(column.name);
        // At most a direction, then at most a nulls position, as PostgREST reads them: any other
        // sequence ("desc.asc") would reach PostgreSQL as a syntax error.
        std::size_t i = 1;
        // The index advances only on a match, so each optional word may be absent, and whatever
        // remains is caught by the check below.
        if (i < parts.size() && (parts[i] == "asc" || parts[i] == "desc"))
            term += " " + parts[i++];
        if (i < parts.size() && (parts[i] == "nullsfirst" || parts[i] == "nullslast"))
            term += parts[i++] == "nullsfirst" ? " nulls first" : " nulls last";
        if (i < parts.size())
            throw parseError("failed to parse order (" + *order + ")", "unexpected \"" + parts[i] + "\"");
        clause += (clause.empty() ? " order by " : ", ") + term;
    }
    return clause;
}

// `offset` is purely an output: it is set to the parsed number, or to 0 if the request has none.
// With empty `parameters`, limit=10&offset=20 gives " limit $1::bigint offset $2::bigint". An
// offset of 0 adds no SQL.
std::string pagingClause(const http::Request &request, Parameters &parameters, long &offset)
{
    auto number = [&](const char *name) -> std::optional<long> {
        const auto text = request.queryParam(name);
        if (!text)
            return std::nullopt;
        long value = -1;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        // The whole text must be a number from 0 up to the limit of long. Empty text, "10x", "-1"
        // and an overflowing number all throw.
        if (error != std::errc() || end != text->data() + text->size() || value < 0)
            throw parseError(std::string("failed to parse ") + name + " parameter (" + *text + ")");
        return value;
    };
    std::string clause;
    if (const auto limit = number("limit"))
        clause += " limit " + parameters.add(std::to_string(*limit)) + "::bigint";
    offset = number("offset").value_or(0);
    if (offset > 0)
        clause += " offset " + parameters.add(std::to_string(offset)) + "::bigint";
    return clause;
}

Preferences Preferences::of(const http::Request &request)
{
    Preferences preferences;
    for (const auto &[name, value] : request.headers) {
        // The name is compared in lower case, so the request's header names must already be
        // lowercased.
        if (name != "prefer")
            continue;
        for (const auto &raw : splitTopLevel(value)) {
            const std::string item = trimmed(raw);
            if (item == "return=representation" || item == "return=minimal") {
                // When preferences contradict each other the last one decides, but `applied` lists
                // each one that was recognised. Unknown items are ignored.
                preferences.representation = item == "return=representation";
                preferences.applied.push_back(item);
            } else if (item == "resolution=merge-duplicates" || item == "resolution=ignore-duplicates") {
                preferences.resolution = item.substr(item.find('=') + 1);
                preferences.applied.push_back(item);
            }
        }
    }
    return preferences;
}

} // namespace vb::rest
