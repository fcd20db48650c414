// What a Supabase project's migrations expect to find, and the migrations themselves.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vb::db {
class Connection;
}

namespace vb {

// Roles, the auth and storage schemas, the realtime publication, default grants and
// the backend's own private functions. Idempotent: runs on every start.
void prepareDatabase(db::Connection &superuser);

// Applies every *.sql file of `migrationsDir` not applied before, in name order, each
// in one transaction, recorded in supabase_migrations.schema_migrations. A failing file
// throws std::runtime_error naming the file and carrying the database's error; nothing
// of it stays applied. `seed` runs once, after the first migration run. `beforeUpgrade` runs
// once before the first file when a migration was applied before (the database holds the
// parish's data) and this run has more to apply; when it throws, nothing is applied.
void applyMigrations(db::Connection &superuser, const std::filesystem::path &migrationsDir,
                     const std::optional<std::filesystem::path> &seed,
                     const std::function<void()> &beforeUpgrade = {});

// The files applyMigrations would apply from `migrationsDir`, oldest first, as
// `<timestamp>_<name>` (the file name without .sql).
std::vector<std::string> migrationNames(const std::filesystem::path &migrationsDir);

} // namespace vb
