/*
 * Loads the description of schema `public` and answers lookups in it. Catalog::query() makes
 * PostgreSQL return one JSON document, and fromJson() turns that text into a Catalog, so the keys
 * written by the SQL and those read by the parser must change together. CatalogHolder then
 * publishes the result: set() swaps in a complete catalog, and get() hands out shared ownership of
 * the current one. Pointers returned by the lookups refer into that catalog, so a caller must keep
 * its shared_ptr while using them.
 */
#include "rest/catalog.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace vb::rest {

// Names are compared exactly, including case. nullptr means the table has no such column.
const Column *Table::column(const std::string &wanted) const
{
    for (const auto &candidate : columns)
        if (candidate.name == wanted)
            return &candidate;
    return nullptr;
}

const Table *Catalog::table(const std::string &name) const
{
    const auto it = tables.find(name);
    return it == tables.end() ? nullptr : &it->second;
}

// Tells a name that does not exist from one whose overloads do not fit the given arguments, a
// difference function() hides behind the same nullptr.
bool Catalog::hasFunctionNamed(const std::string &name) const
{
    return functions.count(name) > 0;
}

const Function *Catalog::function(const std::string &name, const std::vector<std::string> &given) const
{
    // Overloads are tried in the order they were inserted, and the first that fits wins. For f(a,
    // b default), the keys [a] and [a, b] match, [b] fails because a is required, and [a, c] fails
    // because c is unknown. A function without arguments matches only an empty key list.
    const auto [first, last] = functions.equal_range(name);
    for (auto it = first; it != last; ++it) {
        const auto &arguments = it->second.arguments;
        // One unnamed json argument takes the whole body, whatever its keys.
        if (arguments.size() == 1 && arguments[0].name.empty() &&
            (arguments[0].type == "json" || arguments[0].type == "jsonb"))
            return &it->second;
        const bool allKnown = std::all_of(given.begin(), given.end(), [&](const std::string &key) {
            return std::any_of(arguments.begin(), arguments.end(),
                               [&](const Argument &a) { return a.name == key; });
        });
        const bool requiredGiven = std::all_of(arguments.begin(), arguments.end(), [&](const Argument &a) {
            return a.hasDefault || std::find(given.begin(), given.end(), a.name) != given.end();
        });
        if (allKnown && requiredGiven)
            return &it->second;
    }
    return nullptr;
}

// Takes no parameters and yields a single row with a single JSON value, the text fromJson()
// expects.
const char *Catalog::query()
{
    // json_agg over no rows gives null, so the coalesce calls supply the empty arrays that
    // fromJson() loops over. Key columns are sorted by their place in the index, which may differ
    // from the table's column order. proargmodes is null when a function has input arguments only,
    // so an array of 'i' of the same length stands in for it. Functions with a variadic argument
    // are left out, as are procedures and aggregates, which have another prokind.
    return R"sql(
select json_build_object(
  'tables', coalesce((
    select json_agg(json_build_object(
      'name', c.relname,
      'insertable', c.relkind in ('r', 'p') or (c.relkind = 'v' and pg_relation_is_updatable(c.oid, false) & 8 = 8),
      'is_table', c.relkind in ('r', 'p'),
      'columns', (select coalesce(json_agg(json_build_object('name', a.attname,
                                                             'type', format_type(a.atttypid, a.atttypmod))
                                           order by a.attnum), '[]')
                    from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped),
      'primary_key', (select coalesce(json_agg(a.attname order by array_position(i.indkey::int2[], a.attnum)), '[]')
                        from pg_index i
                        join pg_attribute a on a.attrelid = i.indrelid and a.attnum = any(i.indkey)
                       where i.indrelid = c.oid and i.indisprimary)))
      from pg_class c join pg_namespace n on n.oid = c.relnamespace
     where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'f')), '[]'),
  'functions', coalesce((
    select json_agg(json_build_object(
      'name', p.proname,
      'returns_set', p.proretset,
      'volatile', p.provolatile = 'v',
      'returns', case when p.prorettype = 'void'::regtype then 'void'
                      when t.typtype = 'c' or p.prorettype = 'record'::regtype then 'composite'
                      else 'scalar' end,
      'defaults', p.pronargdefaults,
      'result_columns', case
        when t.typtype = 'c' then
          (select coalesce(json_agg(json_build_object('name', a.attname, 'type', format_type(a.atttypid, a.atttypmod))
                                    order by a.attnum), '[]')
             from pg_attribute a where a.attrelid = t.typrelid and a.attnum > 0 and not a.attisdropped)
        else
          (select coalesce(json_agg(json_build_object('name', out.name, 'type', format_type(out.type, null))
                                    order by out.position), '[]')
             from unnest(p.proallargtypes, p.proargmodes, p.proargnames)
                  with ordinality as out(type, mode, name, position)
            where out.mode in ('o', 'b', 't'))
        end,
      'arguments', (select coalesce(json_agg(json_build_object('name', coalesce(arg.name, ''),
                                                               'type', format_type(arg.type, null))
                                             order by arg.position), '[]')
                      from unnest(coalesce(p.proallargtypes, p.proargtypes::oid[]),
                                  coalesce(p.proargmodes, array_fill('i'::"char", array[p.pronargs]::int[])),
                                  p.proargnames)
                           with ordinality as arg(type, mode, name, position)
                     where arg.mode in ('i', 'b'))))
      from pg_proc p
      join pg_namespace n on n.oid = p.pronamespace
      join pg_type t on t.oid = p.prorettype
     where n.nspname = 'public' and p.prokind = 'f'
       and not exists (select 1 from unnest(coalesce(p.proargmodes, '{}'::"char"[])) m where m = 'v')), '[]'))
)sql";
}

// Malformed text, a missing key or a value of the wrong type throws a nlohmann exception. The
// catalog is returned only once it is complete, so a failed load cannot hand out half of one.
std::shared_ptr<const Catalog> Catalog::fromJson(const std::string &text)
{
    const auto document = nlohmann::json::parse(text);
    auto catalog = std::make_shared<Catalog>();
    for (const auto &entry : document.at("tables")) {
        Table table;
        table.name = entry.at("name").get<std::string>();
        table.insertable = entry.at("insertable").get<bool>();
        table.isTable = entry.at("is_table").get<bool>();
        for (const auto &column : entry.at("columns"))
            table.columns.push_back(
                {column.at("name").get<std::string>(), column.at("type").get<std::string>()});
        for (const auto &key : entry.at("primary_key"))
            table.primaryKey.push_back(key.get<std::string>());
        // The map copies the key before it moves the table into place, so the name is still intact
        // when it is read. For a repeated name the first entry stays.
        catalog->tables.emplace(table.name, std::move(table));
    }
    for (const auto &entry : document.at("functions")) {
        Function function;
        function.name = entry.at("name").get<std::string>();
        function.returnsSet = entry.at("returns_set").get<bool>();
        function.isVolatile = entry.at("volatile").get<bool>();
        const auto kind = entry.at("returns").get<std::string>();
        // Any kind other than "void" and "composite" is treated as scalar.
        function.returns = kind == "void"        ? ReturnKind::Void
                           : kind == "composite" ? ReturnKind::Composite
                                                 : ReturnKind::Scalar;
        for (const auto &column : entry.at("result_columns"))
            function.resultColumns.push_back(
                {column.at("name").get<std::string>(), column.at("type").get<std::string>()});
        for (const auto &argument : entry.at("arguments"))
            function.arguments.push_back(
                {argument.at("name").get<std::string>(), argument.at("type").get<std::string>(), false});
        // Defaults belong to the last input arguments.
        const auto defaults = entry.at("defaults").get<std::size_t>();
        // Counts back from the end: with three arguments and two defaults, indexes 2 and 1 are
        // marked and 0 stays required. The second condition keeps the subtraction from wrapping
        // below zero if the count exceeds the input arguments.
        for (std::size_t i = 0; i < defaults && i < function.arguments.size(); ++i)
            function.arguments[function.arguments.size() - 1 - i].hasDefault = true;
        catalog->functions.emplace(function.name, std::move(function));
    }
    return catalog;
}

std::shared_ptr<const Catalog> CatalogHolder::get() const
{
    // The lock covers only the copy of the pointer. A request that holds the copy goes on with its
    // catalog even if set() replaces it meanwhile, and the old one is freed with its last owner.
    std::lock_guard lock(m_mutex);
    return m_catalog;
}

// The pointer must not be null if callers of get() dereference it unchecked. A published catalog
// is const, so a change means building a new one and setting that.
void CatalogHolder::set(std::shared_ptr<const Catalog> catalog)
{
    std::lock_guard lock(m_mutex);
    m_catalog = std::move(catalog);
}

} // namespace vb::rest
