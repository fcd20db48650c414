// The PostgREST query string (rest/query_parts.h) against a small catalog: select, filters, order,
// paging, an upsert's on_conflict and the Prefer header. Whatever the input, the SQL made of it names only
// the catalog's columns (and select's quoted aliases), carries every value as a numbered parameter, and a
// refusal is a PostgREST error of status 400, never another exception.
#include "fuzz_check.h"
#include "rest/query_parts.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>

using namespace vb::rest;

namespace {

const Table &table()
{
    static const Table events{"parish_events",
                              {{"id", "bigint"},
                               {"title", "text"},
                               {"starts_at", "timestamp with time zone"},
                               {"tags", "text[]"},
                               {"Mixed Case", "text"},
                               {"quote\"d", "text"}},
                              {"id"}};
    return events;
}

// The words a clause may hold outside quoted identifiers and placeholders.
const std::set<std::string> &keywords()
{
    static const std::set<std::string> words{"source", "where", "and",     "not",    "is",    "null",
                                             "true",   "false", "unknown", "like",   "ilike", "any",
                                             "order",  "by",    "asc",     "desc",   "nulls", "first",
                                             "last",   "limit", "offset",  "bigint", "as"};
    return words;
}

struct Scan {
    std::string shape; // the text with each identifier written I and each placeholder P
    std::vector<std::string> identifiers;
    std::vector<bool> aliases; // the identifier follows "as"
    std::vector<int> placeholders;
};

// Reads SQL as PostgreSQL would: quoted identifiers (with "" inside), $n, words and punctuation.
// Fails the run on anything a query part must never write.
Scan scan(const std::string &sql, bool inputHasNul)
{
    Scan out;
    std::string lastWord;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '"') {
            std::string name;
            for (++i;; ++i) {
                FUZZ_CHECK(i < sql.size()); // an identifier left open
                if (sql[i] == '"') {
                    if (i + 1 < sql.size() && sql[i + 1] == '"') {
                        name += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                // libpq would end the statement at a NUL: one in a name is for the service to refuse
                // before it builds a statement. Here only a NUL the input carried may pass through.
                FUZZ_CHECK(sql[i] != '\0' || inputHasNul);
                name += sql[i];
            }
            out.identifiers.push_back(name);
            out.shape += 'I';
            out.aliases.push_back(lastWord == "as");
            lastWord.clear();
        } else if (c == '$') {
            std::size_t end = i + 1;
            while (end < sql.size() && std::isdigit(static_cast<unsigned char>(sql[end])))
                ++end;
            FUZZ_CHECK(end > i + 1);
            out.placeholders.push_back(std::stoi(sql.substr(i + 1, end - i - 1)));
            out.shape += 'P';
            i = end;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t end = i;
            while (end < sql.size() &&
                   (std::isalpha(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
                ++end;
            const std::string word = sql.substr(i, end - i);
            if (!keywords().count(word)) {
                std::fprintf(stderr, "unexpected word %s in: %s\n", word.c_str(), sql.c_str());
                FUZZ_CHECK(false);
            }
            lastWord = word;
            out.shape += word;
            i = end;
        } else {
            FUZZ_CHECK(std::string_view(" ,.()=<>:*").find(c) != std::string_view::npos);
            out.shape += c;
            ++i;
        }
    }
    return out;
}

// Each part is PostgreSQL that parses: the grammar of what the query parts write.
void checkShape(const Scan &scanned, const char *grammar)
{
    static std::map<const char *, std::regex> compiled;
    auto it = compiled.find(grammar);
    if (it == compiled.end())
        it = compiled.emplace(grammar, std::regex(grammar, std::regex::optimize)).first;
    if (!std::regex_match(scanned.shape, it->second)) {
        std::fprintf(stderr, "%s does not match %s\n", scanned.shape.c_str(), grammar);
        FUZZ_CHECK(false);
    }
}

bool isColumn(const std::string &name)
{
    return table().column(name) != nullptr;
}

// Runs one query part; a refusal must be a 400 with a PostgREST code and message, or the
// quoting's refusal of a NUL (libpq sends statements as C strings), which the service answers.
template <class F> std::optional<std::string> part(F &&f, bool inputHasNul)
{
    try {
        return f();
    } catch (const std::invalid_argument &) {
        FUZZ_CHECK(inputHasNul);
        return std::nullopt;
    } catch (const ApiError &error) {
        FUZZ_CHECK(error.status == 400);
        FUZZ_CHECK(error.code == "PGRST100" || error.code == "42703");
        FUZZ_CHECK(!error.message.empty());
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The query string, then the Prefer header on the next line.
    const auto fields = vb::fuzz::fields(vb::fuzz::text(data, size), 2);
    vb::http::Request request;
    request.method = "GET";
    request.path = "/rest/v1/parish_events";
    request.query = std::string(fields[0]);
    request.headers.emplace_back("prefer", std::string(fields[1]));

    const auto pairs = queryPairs(request);
    for (const auto &[key, value] : pairs) {
        const auto found = request.queryParam(key);
        FUZZ_CHECK(found.has_value()); // every pair is found by its own name
    }

    const bool hasNul =
        request.query.find("%00") != std::string::npos || fields[0].find('\0') != std::string_view::npos;
    Parameters parameters;
    std::vector<int> placeholders;
    const auto select = part([&] { return selectList(table(), request.queryParam("select")); }, hasNul);
    if (select) {
        const auto scanned = scan(*select, hasNul);
        // Outside "as" aliases, every identifier is a column's catalog spelling.
        for (std::size_t i = 0; i < scanned.identifiers.size(); ++i)
            FUZZ_CHECK(isColumn(scanned.identifiers[i]) || scanned.aliases[i]);
        FUZZ_CHECK(scanned.placeholders.empty());
        checkShape(scanned, R"(source\.I( as I)?(, source\.I( as I)?)*)");
    }
    const auto where = part([&] { return whereClause(table(), request, "source", parameters); }, hasNul);
    if (where) {
        const auto scanned = scan(*where, hasNul);
        for (const auto &name : scanned.identifiers)
            FUZZ_CHECK(isColumn(name));
        placeholders = scanned.placeholders;
        checkShape(
            scanned,
            R"(( (where|and) (not \()?source\.I (((=|<>|>|>=|<|<=|like|ilike) P)|= any\(P\)|is (null|true|false|unknown))\)?)*)");
    }
    const auto order = part([&] { return orderClause(table(), request.queryParam("order")); }, hasNul);
    if (order) {
        const auto scanned = scan(*order, hasNul);
        for (const auto &name : scanned.identifiers)
            FUZZ_CHECK(isColumn(name));
        FUZZ_CHECK(scanned.placeholders.empty());
        checkShape(
            scanned,
            R"(( order by source\.I( asc| desc)?( nulls first| nulls last)?(, source\.I( asc| desc)?( nulls first| nulls last)?)*)?)");
    }
    if (where) {
        long offset = -1;
        const auto paging = part([&] { return pagingClause(request, parameters, offset); }, hasNul);
        if (paging) {
            FUZZ_CHECK(offset >= 0);
            const auto scanned = scan(*paging, hasNul);
            FUZZ_CHECK(scanned.identifiers.empty());
            checkShape(scanned, R"(( limit P::bigint)?( offset P::bigint)?)");
            placeholders.insert(placeholders.end(), scanned.placeholders.begin(), scanned.placeholders.end());
            // One parameter per placeholder, numbered in order from $1.
            const auto values = parameters.take();
            FUZZ_CHECK(placeholders.size() == values.size());
            for (std::size_t i = 0; i < placeholders.size(); ++i)
                FUZZ_CHECK(placeholders[i] == static_cast<int>(i + 1));
            for (const auto &value : values)
                FUZZ_CHECK(value.has_value());
        }
    }

    // An upsert's target: the catalog's columns only, the primary key when none is named.
    const auto onConflict = request.queryParam("on_conflict");
    try {
        const auto target = conflictTarget(table(), onConflict);
        for (const auto &name : target)
            FUZZ_CHECK(isColumn(name));
        FUZZ_CHECK(onConflict || target == table().primaryKey);
    } catch (const ApiError &error) {
        FUZZ_CHECK(onConflict && error.status == 400 && error.code == "42703");
    }

    const auto preferences = Preferences::of(request);
    for (const auto &applied : preferences.applied)
        FUZZ_CHECK(applied == "return=representation" || applied == "return=minimal" ||
                   applied == "resolution=merge-duplicates" || applied == "resolution=ignore-duplicates");
    if (preferences.resolution)
        FUZZ_CHECK(*preferences.resolution == "merge-duplicates" ||
                   *preferences.resolution == "ignore-duplicates");
    return 0;
}
