// Which of the backups `backup --into` wrote stay: the newest of each recent day, week and month.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vb {

struct Retention {
    int daily = 7;    // days, today among them
    int weekly = 4;   // ISO weeks (Monday to Sunday), this one among them
    int monthly = 12; // months, this one among them
};

// Removes from `folder` the files named vellmoor-<UTC time>.vmbackup that no rule keeps: the
// newest of each of the last `daily` days, `weekly` weeks and `monthly` months, counted back from
// `now` in UTC. `justWritten` stays whatever its name; a file named otherwise is never touched.
// Returns the files removed.
std::vector<std::filesystem::path>
pruneBackups(const std::filesystem::path &folder, const std::string &justWritten, const Retention &keep,
             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

} // namespace vb
