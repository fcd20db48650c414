/*
 * Brings a database up to the current schema: the embedded platform and auth scripts on each call,
 * then the migration files not yet recorded, then the seed once. Each script or file runs in its
 * own transaction, and migrations and the seed commit together with the row that records them, so
 * an interrupted run continues where it stopped. applyMigrations reads the supabase_migrations
 * tables without creating them, so they must exist before it is called.
 */
#include "cluster/schema_setup.h"

#include "common/log.h"
#include "db/connection.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vb {

// Generated from backend/sql/*.sql by cmake/EmbedSql.cmake.
extern const char *const kPlatformSql;
extern const char *const kAuthSql;

namespace {

// Runs `body` between BEGIN and COMMIT; on any failure rolls back and throws `what failed: <error>`.
template <typename Body> void inTransaction(db::Connection &conn, const std::string &what, Body body)
{
    // Only db::QueryError leads to the rollback, so a body should do nothing but run queries;
    // callers read their files beforehand. The commit is inside the try because deferred
    // constraints can still fail there.
    try {
        conn.exec("begin");
        body();
        conn.exec("commit");
    } catch (const db::QueryError &error) {
        try {
            conn.exec("rollback");
        } catch (const db::QueryError &) {
            // The connection is gone: nothing of the transaction stays anyway.
        }
        throw std::runtime_error(what + " failed: " + error.what());
    }
}

// Throws where a file cannot be opened, so an unreadable migration is never run as an empty script
// and recorded as applied.
std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// 20240131120000_add_users.sql gives version 20240131120000 and name add_users. The version alone
// decides whether a file has been applied.
struct Migration {
    fs::path file;
    std::string version; // the leading timestamp of `<timestamp>_<name>.sql`
    std::string name;
};

// Returns the valid files in the order they are to run. A missing folder means no migrations, not
// an error.
std::vector<Migration> migrationFiles(const fs::path &dir)
{
    std::vector<Migration> found;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return found;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const fs::path &file = entry.path();
        if (!entry.is_regular_file() || file.extension() != ".sql")
            continue;
        const std::string stem = file.stem().string();
        const size_t underscore = stem.find('_');
        // Without an underscore this is the whole stem, which the check below rejects.
        const std::string version = stem.substr(0, underscore);
        if (underscore == std::string::npos || version.empty() ||
            !std::all_of(version.begin(), version.end(), [](unsigned char c) { return std::isdigit(c); })) {
            // The Supabase CLI skips such files too; the same folder must mean the same schema.
            log::warning("cluster", "skipping migration ", file.filename().string(),
                         ": its name must look like <timestamp>_<name>.sql");
            continue;
        }
        found.push_back({file, version, stem.substr(underscore + 1)});
    }
    // Compared as text, so timestamps need equal length to sort by time: 10_a.sql comes before
    // 9_b.sql.
    std::sort(found.begin(), found.end(),
              [](const Migration &a, const Migration &b) { return a.file.filename() < b.file.filename(); });
    // Files with one version share the prefix "<version>_" and are therefore neighbours after the
    // sort, so comparing each with the one before is enough.
    for (size_t i = 1; i < found.size(); ++i) {
        if (found[i].version == found[i - 1].version)
            throw std::runtime_error("migrations " + found[i - 1].file.filename().string() + " and " +
                                     found[i].file.filename().string() + " share version " +
                                     found[i].version);
    }
    return found;
}

std::set<std::string> appliedVersions(db::Connection &conn)
{
    std::set<std::string> versions;
    try {
        const db::PgResult result = conn.exec("select version from supabase_migrations.schema_migrations");
        for (int row = 0; row < result.rows(); ++row)
            versions.insert(result.value(row, 0));
    } catch (const db::QueryError &error) {
        throw std::runtime_error(std::string("cannot read applied migrations: ") + error.what());
    }
    return versions;
}

// Looks at the path only: a seed edited under the same name does not run again.
bool seedRan(db::Connection &conn, const std::string &path)
{
    try {
        return conn.exec("select 1 from supabase_migrations.seed_files where path = $1", {path}).rows() > 0;
    } catch (const db::QueryError &error) {
        throw std::runtime_error(std::string("cannot read applied seed files: ") + error.what());
    }
}

// The zone name in a path into the zone database (/usr/share/zoneinfo/Asia/Manila), or "".
std::string zoneInPath(const std::string &path)
{
    static const std::string marker = "zoneinfo/";
    // Only what follows the marker counts, so a relative link such as
    // ../usr/share/zoneinfo/Asia/Manila works too.
    const size_t at = path.rfind(marker);
    return at == std::string::npos ? std::string() : path.substr(at + marker.size());
}

// The machine's time zone by name, as the C library finds it: TZ when set, else the zone that
// /etc/localtime links to; else /etc/timezone (where /etc/localtime is a copy, as in some
// containers), else UTC. Where PostgreSQL does not know the name, the migration takes UTC.
std::string machineTimeZone()
{
    if (const char *tz = std::getenv("TZ"); tz && *tz) {
        // POSIX allows a leading colon: ":Asia/Manila" means Asia/Manila. An absolute path outside
        // the zone database yields no name, and the search goes on to /etc/localtime.
        const std::string name = tz[0] == ':' ? tz + 1 : tz;
        std::string zone = name.starts_with('/') ? zoneInPath(name) : name;
        if (!zone.empty())
            return zone;
    }
    std::error_code ec;
    // Fails when /etc/localtime is a regular file or missing; `ec` then leads on to /etc/timezone.
    const fs::path linked = fs::read_symlink("/etc/localtime", ec);
    if (std::string zone = ec ? std::string() : zoneInPath(linked.string()); !zone.empty())
        return zone;
    std::ifstream file("/etc/timezone");
    std::string line;
    if (std::getline(file, line)) {
        line.erase(std::remove_if(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); }),
                   line.end());
        if (!line.empty())
            return line;
    }
    return "UTC";
}

} // namespace

// File names without .sql, version included, filtered, checked and sorted just as applyMigrations
// runs them.
std::vector<std::string> migrationNames(const fs::path &migrationsDir)
{
    std::vector<std::string> names;
    for (const Migration &migration : migrationFiles(migrationsDir))
        names.push_back(migration.file.stem().string());
    return names;
}

// Runs on each start, so both scripts must tolerate being repeated. They commit separately: if
// auth.sql fails, platform.sql stays applied.
void prepareDatabase(db::Connection &superuser)
{
    const std::pair<const char *, const char *> scripts[] = {{"platform.sql", kPlatformSql},
                                                             {"auth.sql", kAuthSql}};
    for (const auto &[name, sql] : scripts) {
        inTransaction(superuser, std::string("preparing the database (") + name + ")", [&] {
            // Repeating grants on every start raises "already a member" notices nobody needs.
            superuser.exec("set local client_min_messages = warning");
            superuser.exec(sql);
        });
    }
}

void applyMigrations(db::Connection &superuser, const fs::path &migrationsDir,
                     const std::optional<fs::path> &seed, const std::function<void()> &beforeUpgrade)
{
    // Read once, before the loop: empty means a fresh database, and rows added below do not change
    // that.
    const std::set<std::string> applied = appliedVersions(superuser);
    const std::string machineZone = machineTimeZone();
    bool upgrading = false;
    for (const Migration &migration : migrationFiles(migrationsDir)) {
        if (applied.count(migration.version))
            continue;
        // Called at most once, before the first pending migration, and only if earlier ones were
        // already applied; a fresh database has nothing to protect. If it throws, no migration has
        // run yet.
        if (!upgrading && !applied.empty() && beforeUpgrade)
            beforeUpgrade();
        upgrading = true;
        const std::string sql = readFile(migration.file);
        // The script and its row commit together, so a migration file must not contain a commit of
        // its own.
        inTransaction(superuser, "migration " + migration.file.filename().string(), [&] {
            // A parish's first time zone is the one of the machine that first serves it.
            superuser.exec("select set_config('vellmoor.machine_time_zone', $1, true)", {machineZone});
            superuser.exec(sql);
            // The whole file is stored as a single array element, not split into statements.
            superuser.exec("insert into supabase_migrations.schema_migrations (version, name, statements) "
                           "values ($1, $2, array[$3])",
                           {migration.version, migration.name, sql});
        });
    }

    std::error_code ec;
    // No seed given, or a path without a file, is fine and leaves the database unseeded.
    if (!seed || !fs::is_regular_file(*seed, ec))
        return;
    // The file name without its folder, so a seed in a moved folder still counts as run, while a
    // renamed one runs again.
    const std::string key = seed->filename().string();
    if (seedRan(superuser, key))
        return;
    const std::string sql = readFile(*seed);
    inTransaction(superuser, "seed " + key, [&] {
        superuser.exec(sql);
        // The hash records the text that ran; nothing here compares it later.
        superuser.exec("insert into supabase_migrations.seed_files (path, hash) "
                       "values ($1, encode(sha256(convert_to($2, 'UTF8')), 'hex'))",
                       {key, sql});
    });
}

} // namespace vb
