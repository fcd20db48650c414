/*
 * Thins out a folder of backups by the dates in their file names, not by file times. Each name
 * that parses becomes a day and a month number; three rules, by day, week and month, then mark
 * names in one shared set, and pruneBackups deletes the parsed backups left unmarked. Files with
 * other names are left alone, and the backup just written is kept whatever the rules say.
 */
#include "admin/backup_retention.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <set>

namespace fs = std::filesystem;
namespace chrono = std::chrono;

namespace vb {

namespace {

struct Found {
    fs::path path;
    std::string name;
    long day = 0; // days since 1970-01-01, in UTC
    // Year times 12 plus the month from 0, so neighbours differ by one across a new year: 2026-12
    // is 24323 and 2027-01 is 24324.
    long month = 0;
};

std::optional<Found> parseName(const fs::path &path)
{
    static const std::regex ours(R"(^vellmoor-(\d{4})-(\d{2})-(\d{2})T\d{6}Z\.vmbackup$)");
    const std::string name = path.filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, ours))
        return std::nullopt;
    const chrono::year_month_day date{chrono::year(std::stoi(match[1])),
                                      chrono::month(static_cast<unsigned>(std::stoi(match[2]))),
                                      chrono::day(static_cast<unsigned>(std::stoi(match[3])))};
    if (!date.ok())
        return std::nullopt;
    return Found{path, name, chrono::sys_days(date).time_since_epoch().count(),
                 static_cast<int>(date.year()) * 12L +
                     static_cast<long>(static_cast<unsigned>(date.month())) - 1};
}

// Weeks start on Monday; 1970-01-01 was a Thursday.
long weekOf(long day)
{
    // Day 3, a Sunday, gives 6 / 7 = 0 and day 4, a Monday, gives 7 / 7 = 1. The second branch
    // rounds negative values down, where plain division would round toward zero.
    const long shifted = day + 3;
    return shifted >= 0 ? shifted / 7 : -((6 - shifted) / 7);
}

} // namespace

std::vector<fs::path> pruneBackups(const fs::path &folder, const std::string &justWritten,
                                   const Retention &keep, chrono::system_clock::time_point now)
{
    std::vector<Found> found;
    for (const auto &entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            if (auto backup = parseName(entry.path()))
                found.push_back(*backup);
    }
    // The names sort by their time: newest first.
    std::sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.name > b.name; });
    const Found today = [&] {
        const chrono::year_month_day date{chrono::floor<chrono::days>(now)};
        return Found{{},
                     {},
                     chrono::sys_days(date).time_since_epoch().count(),
                     static_cast<int>(date.year()) * 12L +
                         static_cast<long>(static_cast<unsigned>(date.month())) - 1};
    }();

    std::set<std::string> kept{justWritten};
    const auto rule = [&](int count, const std::function<long(const Found &)> &periodOf) {
        std::set<long> periods;
        for (const Found &backup : found) {
            const long period = periodOf(backup);
            // Counts calendar periods back from today, not backups found: with a count of 7 on day
            // 100, days 94 to 100 qualify. Because the list runs newest first, the first insert
            // for a period is its newest backup.
            if (periodOf(today) - period < count && periods.insert(period).second)
                kept.insert(backup.name);
        }
    };
    rule(keep.daily, [](const Found &b) { return b.day; });
    rule(keep.weekly, [](const Found &b) { return weekOf(b.day); });
    rule(keep.monthly, [](const Found &b) { return b.month; });

    std::vector<fs::path> removed;
    for (const Found &backup : found) {
        std::error_code ec;
        // A removal that fails raises nothing and is left out of the result; the loop goes on with
        // the next backup.
        if (!kept.contains(backup.name) && fs::remove(backup.path, ec))
            removed.push_back(backup.path);
    }
    return removed;
}

} // namespace vb
