// Backups of a data folder: the database from one snapshot, the project's secret and the stored
// objects that snapshot's rows name, in one file (admin/backup_file.h says how it is laid out).
#pragma once

#include "common/options.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vb {

class Cluster;
namespace db {
class Connection;
}

// Writes a backup of `dataDir`, whose database `superuser` reaches on `cluster`, to `file`: created
// with mode 0600, complete under its name or not there at all, never replacing a file. Shows its
// progress on stderr when that is a terminal. Returns the bytes written.
std::uint64_t writeBackup(const std::filesystem::path &dataDir, const Cluster &cluster,
                          db::Connection &superuser, const std::filesystem::path &file);

// The present UTC time as backup names carry it: 2026-12-18T031500Z.
std::string backupTime();

// `backup --data DIR --output FILE` or `--into FOLDER` (named by the time, older ones pruned).
int backupCommand(const Options &options);

} // namespace vb
