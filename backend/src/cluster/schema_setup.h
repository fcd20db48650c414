// What a Supabase project's migrations expect to find, and the migrations themselves.
#pragma once

#include <filesystem>
#include <optional>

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
// of it stays applied. `seed` runs once, after the first migration run.
void applyMigrations(db::Connection &superuser, const std::filesystem::path &migrationsDir,
                     const std::optional<std::filesystem::path> &seed);

} // namespace vb
