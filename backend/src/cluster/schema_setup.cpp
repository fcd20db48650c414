#include "cluster/schema_setup.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <libpq-fe.h>
#include <memory>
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

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

std::string trimmedError(pg_conn *conn)
{
    std::string message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    return message;
}

// An empty migration file is a valid (if useless) migration, hence PGRES_EMPTY_QUERY.
bool succeeded(const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY;
}

// Runs `sql` and reports whether it succeeded; the error stays readable via PQerrorMessage.
bool run(pg_conn *conn, const char *sql)
{
    Result result(PQexec(conn, sql), &PQclear);
    return succeeded(result.get());
}

bool runWith(pg_conn *conn, const char *sql, const std::vector<std::string> &params)
{
    std::vector<const char *> values;
    for (const auto &p : params)
        values.push_back(p.c_str());
    Result result(
        PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
        &PQclear);
    return succeeded(result.get());
}

// Runs `body` between BEGIN and COMMIT; on any failure rolls back and throws `what: <error>`.
template <typename Body> void inTransaction(pg_conn *conn, const std::string &what, Body body)
{
    if (run(conn, "begin") && body() && run(conn, "commit"))
        return;
    const std::string error = trimmedError(conn);
    run(conn, "rollback");
    throw std::runtime_error(what + " failed: " + error);
}

std::string readFile(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Migration {
    fs::path file;
    std::string version; // the leading timestamp of `<timestamp>_<name>.sql`
    std::string name;
};

std::vector<Migration> migrationFiles(const fs::path &dir)
{
    std::vector<Migration> found;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return found;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const fs::path file = entry.path();
        if (!entry.is_regular_file() || file.extension() != ".sql")
            continue;
        const std::string stem = file.stem().string();
        const size_t underscore = stem.find('_');
        const std::string version = stem.substr(0, underscore);
        if (underscore == std::string::npos || version.empty() ||
            !std::all_of(version.begin(), version.end(), [](unsigned char c) { return std::isdigit(c); })) {
            // The Supabase CLI skips such files too; the same folder must mean the same schema.
            std::cerr << "skipping migration " << file.filename().string()
                      << ": its name must look like <timestamp>_<name>.sql\n";
            continue;
        }
        found.push_back({file, version, stem.substr(underscore + 1)});
    }
    std::sort(found.begin(), found.end(),
              [](const Migration &a, const Migration &b) { return a.file.filename() < b.file.filename(); });
    for (size_t i = 1; i < found.size(); ++i) {
        if (found[i].version == found[i - 1].version)
            throw std::runtime_error("migrations " + found[i - 1].file.filename().string() + " and " +
                                     found[i].file.filename().string() + " share version " +
                                     found[i].version);
    }
    return found;
}

std::set<std::string> appliedVersions(pg_conn *conn)
{
    Result result(PQexec(conn, "select version from supabase_migrations.schema_migrations"), &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error("cannot read applied migrations: " + trimmedError(conn));
    std::set<std::string> versions;
    for (int row = 0; row < PQntuples(result.get()); ++row)
        versions.insert(PQgetvalue(result.get(), row, 0));
    return versions;
}

bool seedRan(pg_conn *conn, const std::string &path)
{
    const char *values[] = {path.c_str()};
    Result result(PQexecParams(conn, "select 1 from supabase_migrations.seed_files where path = $1", 1,
                               nullptr, values, nullptr, nullptr, 0),
                  &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error("cannot read applied seed files: " + trimmedError(conn));
    return PQntuples(result.get()) > 0;
}

} // namespace

void prepareDatabase(pg_conn *superuser)
{
    const std::pair<const char *, const char *> scripts[] = {{"platform.sql", kPlatformSql},
                                                             {"auth.sql", kAuthSql}};
    for (const auto &[name, sql] : scripts) {
        inTransaction(superuser, std::string("preparing the database (") + name + ")", [&] {
            // Repeating grants on every start raises "already a member" notices nobody needs.
            return run(superuser, "set local client_min_messages = warning") && run(superuser, sql);
        });
    }
}

void applyMigrations(pg_conn *superuser, const fs::path &migrationsDir, const std::optional<fs::path> &seed)
{
    const std::set<std::string> applied = appliedVersions(superuser);
    for (const Migration &migration : migrationFiles(migrationsDir)) {
        if (applied.count(migration.version))
            continue;
        const std::string sql = readFile(migration.file);
        inTransaction(superuser, "migration " + migration.file.filename().string(), [&] {
            return run(superuser, sql.c_str()) &&
                   runWith(superuser,
                           "insert into supabase_migrations.schema_migrations (version, name, statements) "
                           "values ($1, $2, array[$3])",
                           {migration.version, migration.name, sql});
        });
    }

    std::error_code ec;
    if (!seed || !fs::is_regular_file(*seed, ec))
        return;
    const std::string key = seed->filename().string();
    if (seedRan(superuser, key))
        return;
    const std::string sql = readFile(*seed);
    inTransaction(superuser, "seed " + key, [&] {
        return run(superuser, sql.c_str()) &&
               runWith(superuser,
                       "insert into supabase_migrations.seed_files (path, hash) "
                       "values ($1, encode(sha256(convert_to($2, 'UTF8')), 'hex'))",
                       {key, sql});
    });
}

} // namespace vb
