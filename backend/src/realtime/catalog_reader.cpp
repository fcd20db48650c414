/*
 * Turns the published tables into a Catalog, and condenses the same kind of facts into one text,
 * so that a caller can compare two fingerprints instead of reading the whole catalog again. A
 * prepared statement belongs to its session, so prepareCatalogQueries has to run on a connection
 * before catalogFingerprint is asked there; readCatalog sends its query whole and needs no
 * preparation.
 */
#include "realtime/catalog_reader.h"

namespace vb::realtime {

namespace {

// Published tables with what the stream needs of their columns. One row per column.
constexpr const char *kCatalogQuery = R"(
select c.oid::text, n.nspname, c.relname, c.relrowsecurity::text,
       a.attname, t.typname, t.typcategory::text, coalesce(et.typname, ''), coalesce(et.typcategory::text, ''),
       format_type(a.atttypid, null),
       coalesce(a.attnum = any(i.indkey), false)::text,
       has_column_privilege('anon', c.oid, a.attnum, 'SELECT')::text,
       has_column_privilege('authenticated', c.oid, a.attnum, 'SELECT')::text,
       has_column_privilege('service_role', c.oid, a.attnum, 'SELECT')::text
from pg_publication_tables p
join pg_namespace n on n.nspname = p.schemaname
join pg_class c on c.relnamespace = n.oid and c.relname = p.tablename
join pg_attribute a on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped
join pg_type t on t.oid = a.atttypid
left join pg_type et on et.oid = t.typelem and t.typcategory = 'A'
left join pg_index i on i.indrelid = c.oid and i.indisprimary
where p.pubname = 'supabase_realtime'
order by c.oid, a.attnum)";

// Both aggregates are ordered, by attnum within a table and by oid across tables, so an unchanged
// catalog gives the same text each time. Grants enter as raw ACL text rather than as evaluated
// privileges, and the outer coalesce turns an empty publication into an empty string instead of
// null.
constexpr const char *kFingerprintQuery = R"(
select coalesce(string_agg(c.oid::text || ':' || c.relrowsecurity::text || ':' || coalesce(c.relacl::text, '') || ':' ||
       coalesce((select string_agg(a.attname || ' ' || a.atttypid::text || ' ' || coalesce(a.attacl::text, ''), ','
                                   order by a.attnum)
                 from pg_attribute a where a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped), '') || ':' ||
       coalesce((select i.indkey::text from pg_index i where i.indrelid = c.oid and i.indisprimary), ''),
       ';' order by c.oid), '')
from pg_publication p
join pg_publication_rel r on r.prpubid = p.oid
join pg_class c on c.oid = r.prrelid
where p.pubname = 'supabase_realtime')";

constexpr const char *kFingerprintStatement = "fingerprint";

} // namespace

void prepareCatalogQueries(db::Connection &admin)
{
    admin.prepare(kFingerprintStatement, kFingerprintQuery);
}

std::string catalogFingerprint(db::Connection &admin)
{
    return admin.execPrepared(kFingerprintStatement).scalar();
}

Catalog readCatalog(db::Connection &admin)
{
    const db::PgResult rows = admin.exec(kCatalogQuery);
    Catalog catalog;
    for (int r = 0; r < rows.rows(); ++r) {
        auto value = [&](int c) { return rows.value(r, c); };
        const std::string key = value(1) + "." + value(2);
        // The first row of a table creates its entry; the rows for its other columns find it again
        // and write the same table fields over.
        TableInfo &table = catalog[key];
        table.oid = static_cast<std::uint32_t>(std::stoul(value(0)));
        table.schema = value(1);
        table.name = value(2);
        table.rowSecurity = value(3) == "true";
        Column column;
        column.name = value(4);
        column.typname = value(5);
        column.category = value(6).empty() ? 'U' : value(6)[0];
        column.elemTypname = value(7);
        column.elemCategory = value(8).empty() ? 'U' : value(8)[0];
        column.sqlType = value(9);
        column.primaryKey = value(10) == "true";
        // Values 11, 12 and 13 are the privileges of anon, authenticated and service_role, so the
        // order in the select list must follow the numeric order of Role.
        for (int role = 0; role < kRoleCount; ++role)
            column.selectable[role] = value(11 + role) == "true";
        table.columns.push_back(std::move(column));
    }
    return catalog;
}

} // namespace vb::realtime
