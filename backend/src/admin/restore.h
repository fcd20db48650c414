// Restoring a backup into a new data folder, and checking a backup by restoring it.
#pragma once

#include "common/options.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

namespace vb {

namespace db {
class Connection;
}

// Reads the whole backup and checks it: its structure, every part against the manifest's SHA-256
// and size, the manifest against its own. Returns the manifest; throws std::runtime_error saying
// what is wrong. Writes nothing.
nlohmann::json checkBackup(const std::filesystem::path &file);

// Throws when the backup's database has a migration newer than `migrationsDir` holds, naming both.
void checkMigrations(const nlohmann::json &manifest, const std::filesystem::path &migrationsDir);

// Builds `dataDir` (existing and empty) from a backup checkBackup accepted: the secret, the stored
// objects, and a new cluster holding the dump, brought up to this binary's platform schema.
// `loaded` runs on the restored database before its cluster stops again.
void restoreInto(const std::filesystem::path &file, const nlohmann::json &manifest,
                 const std::filesystem::path &dataDir, bool unsafeFast,
                 const std::function<void(db::Connection &)> &loaded = {});

// `restore --data NEWDIR --input FILE`
int restoreCommand(const Options &options);
// `verify-backup --input FILE`
int verifyBackupCommand(const Options &options);

} // namespace vb
