/*
 * Rebuilds a data folder from a backup archive, reading the archive twice. checkBackup goes
 * through the whole file without writing and hands back its manifest, checkMigrations compares
 * that manifest with the migrations on this machine, and restoreInto then unpacks the parts and
 * loads the dump into a freshly started cluster. The manifest ties the passes together: the
 * checksums accepted in the first read are compared with those of the second before the cluster
 * starts. restoreCommand runs these steps in that order, so that refusals come before the first
 * write, and clears the target when a later step throws.
 */
#include "admin/restore.h"

#include "admin/backup_file.h"
#include "cluster/child_process.h"
#include "cluster/cluster.h"
#include "cluster/schema_setup.h"
#include "db/connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vb {

namespace {

// A cluster that pg_ctl has just reported started may still refuse a moment.
constexpr auto kStartupWait = std::chrono::seconds(10);
// A temporary file at the top of the data folder, as pg_restore is given a path to read.
// restoreInto removes it after a load that succeeds; after a failure the caller clears the folder.
constexpr char kDumpFile[] = "restore.dump";

// A part's file in the new folder, created with mode 0600 and never over another.
class OutputFile
{
public:
    // O_EXCL makes the open fail with EEXIST if the path is taken, so an archive holding the same
    // part twice would stop the restore here rather than overwrite the first copy.
    explicit OutputFile(const fs::path &path)
        : m_path(path), m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600))
    {
        if (m_fd < 0)
            throw std::runtime_error("cannot create " + path.string() + ": " + std::strerror(errno));
    }
    ~OutputFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // One object owns the descriptor: a copy would close the same number a second time, perhaps
    // after it had been given to another file.
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void write(std::string_view bytes) { backup::writeAll(m_fd, bytes, m_path.string()); }

private:
    fs::path m_path;
    int m_fd;
};

// Every restored file and folder on disk before the restore says it is done: one syncfs of the
// file system `folder` is on, rather than an fsync of each of thousands of pictures and of each
// file of a new cluster.
void syncFileSystemOf(const fs::path &folder)
{
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = dir >= 0 && ::syncfs(dir) == 0;
    // Kept before close, which may set errno itself. When open failed this is open's error, as
    // syncfs was not tried.
    const int error = errno;
    if (dir >= 0)
        ::close(dir);
    if (!synced)
        throw std::runtime_error("cannot write " + folder.string() + " to disk: " + std::strerror(error));
}

// The version part of a migration's name, `<timestamp>_<name>`.
std::string versionOf(const std::string &migration)
{
    // A name without an underscore is returned whole, since find gives npos and substr then takes
    // everything.
    return migration.substr(0, migration.find('_'));
}

// A longer version counts as newer, so that numbers without leading zeros order by value: 100_a is
// newer than 99_b, though "100" sorts before "99" as text. Versions of equal length compare as
// text, and of two names that differ only after the underscore neither is newer.
bool newer(const std::string &a, const std::string &b)
{
    const std::string va = versionOf(a), vb = versionOf(b);
    return va.size() != vb.size() ? va.size() > vb.size() : va > vb;
}

// Also false for a missing path, a plain file or a folder that cannot be read, because with an
// error code these calls report failure as false instead of throwing. The caller has to test for
// existence separately.
bool isEmptyFolder(const fs::path &dir)
{
    std::error_code ec;
    return fs::is_directory(dir, ec) && fs::is_empty(dir, ec);
}

// Runs before the dump is loaded, since a pg_dump archive can name roles as owners and in grants
// but does not create them. It takes two passes because a role may belong to a group that comes
// later in the list. A role that exists already keeps its attributes but still receives its
// memberships.
void createRoles(db::Connection &conn, const nlohmann::json &roles)
{
    for (const auto &role : roles) {
        const std::string name = role.value("name", "");
        if (name.empty() || conn.exec("select 1 from pg_roles where rolname = $1", {name}).rows() > 0)
            continue;
        conn.exec(conn.exec("select format('create role %I', $1::text)", {name}).scalar() +
                  (role.value("login", false) ? " login" : " nologin") +
                  (role.value("inherit", true) ? " inherit" : " noinherit") +
                  (role.value("bypass_rls", false) ? " bypassrls" : ""));
    }
    for (const auto &role : roles) {
        for (const auto &group : role.value("member_of", nlohmann::json::array()))
            conn.exec(conn.exec("select format('grant %I to %I', $1::text, $2::text)",
                                {group.get<std::string>(), role.value("name", "")})
                          .scalar());
    }
}

// The load is one transaction that ends at the first error, so the database gets the whole dump or
// none of it. --no-password makes pg_restore fail instead of waiting at a prompt.
void loadDump(const Cluster &cluster, const fs::path &dump)
{
    const ChildResult result =
        runAs(Account::current(),
              {Cluster::tool("pg_restore").string(), "--exit-on-error", "--single-transaction",
               "--no-password", "--dbname=" + cluster.conninfo(), dump.string()},
              dump.parent_path());
    if (result.exitCode != 0)
        throw std::runtime_error("pg_restore failed: " + result.output);
}

} // namespace

nlohmann::json checkBackup(const fs::path &file)
{
    std::string manifestText, manifestSum;
    const auto entries =
        backup::readArchive(file, [&](const backup::ArchiveEntry &entry) -> backup::EntrySink {
            // Just the manifest and its checksum are kept in memory. Other entries get an empty
            // sink; their size and SHA-256 still come back in `entries`, which is what the checks
            // below use.
            std::string *into = entry.name == backup::kManifestName      ? &manifestText
                                : entry.name == backup::kManifestSumName ? &manifestSum
                                                                         : nullptr;
            if (!into)
                return {};
            return [into](std::string_view chunk) { into->append(chunk); };
        });
    const auto damaged = [&](const std::string &what) {
        return std::runtime_error(file.string() + " is damaged: " + what);
    };
    // Position matters: the manifest must be the first entry and its checksum the last.
    if (entries.size() < 2 || entries.front().name != backup::kManifestName ||
        entries.back().name != backup::kManifestSumName)
        throw std::runtime_error(file.string() + " is not a vellmoor-backend backup");
    if (manifestSum != entries.front().sha256 + "\n")
        throw damaged("the manifest does not match its checksum");
    // With exceptions turned off, malformed text gives a discarded value, which is_object()
    // rejects, so it is reported as damage like the rest.
    auto manifest = nlohmann::json::parse(manifestText, nullptr, false);
    if (!manifest.is_object() || manifest.value("format", "") != "vellmoor-backup" ||
        !manifest.contains("parts") || !manifest["parts"].is_array())
        throw damaged("the manifest is not one this program writes");

    // Points into `entries`, which is const and outlives the map. The loop leaves out the first
    // and last entry: with 5 entries it takes indexes 1 to 3, with 2 it takes none and the absent
    // database is noticed further down.
    std::map<std::string, const backup::ArchiveEntry *> found;
    for (std::size_t i = 1; i + 1 < entries.size(); ++i) {
        const std::string &name = entries[i].name;
        if (name != backup::kDumpName && name != backup::kSecretsName && !backup::isTlsPartName(name) &&
            backup::versionOfPart(name).empty())
            throw damaged("it holds an unknown part " + name);
        if (!found.emplace(name, &entries[i]).second)
            throw damaged("it holds part " + name + " twice");
    }
    std::set<std::string> listed;
    for (const auto &part : manifest["parts"]) {
        const std::string name = part.value("name", "");
        const auto entry = found.find(name);
        if (entry == found.end())
            throw damaged("part " + name + " is missing");
        if (entry->second->sha256 != part.value("sha256", "") ||
            entry->second->size != part.value("size", std::uint64_t{0}))
            throw damaged("part " + name + " does not match its checksum");
        listed.insert(name);
    }
    // Each listed name was found above, so equal counts mean equal sets. If the archive holds the
    // dump, the secrets and one stored object but the manifest lists just the first two, 2 differs
    // from 3 and the backup is refused.
    if (listed.size() != found.size())
        throw damaged("it holds parts its manifest does not list");
    if (!listed.contains(backup::kDumpName) || !listed.contains(backup::kSecretsName))
        throw damaged("the database or the secrets are missing");
    return manifest;
}

void checkMigrations(const nlohmann::json &manifest, const fs::path &migrationsDir)
{
    const auto applied = manifest.value("migrations", std::vector<std::string>{});
    if (applied.empty())
        return;
    // The comparator swaps its arguments because max_element wants "a is older than b". The
    // manifest's list need not be sorted.
    const std::string newestInBackup =
        *std::max_element(applied.begin(), applied.end(),
                          [](const std::string &a, const std::string &b) { return newer(b, a); });
    // The last name is taken as the newest, which relies on migrationNames returning them oldest
    // first. A backup at the same version passes, as newer() is strict.
    const std::vector<std::string> known = migrationNames(migrationsDir);
    if (known.empty() || newer(newestInBackup, known.back()))
        throw std::runtime_error("the backup's newest migration is " + newestInBackup +
                                 ", newer than this binary knows: its newest is " +
                                 (known.empty() ? std::string("none") : known.back()) + " (in " +
                                 migrationsDir.string() +
                                 "). Restore it with the vellmoor-backend that made it, or "
                                 "a newer one; nothing was written");
}

// When this throws it stops a cluster it had started but leaves the files already written, so the
// caller must clear the folder.
void restoreInto(const fs::path &file, const nlohmann::json &manifest, const fs::path &dataDir,
                 bool unsafeFast, const std::function<void(db::Connection &)> &loaded)
{
    const fs::path dump = dataDir / kDumpFile;
    const auto entries =
        backup::readArchive(file, [&](const backup::ArchiveEntry &entry) -> backup::EntrySink {
            fs::path target;
            if (entry.name == backup::kDumpName)
                target = dump;
            else if (entry.name == backup::kSecretsName)
                target = dataDir / backup::kSecretsName;
            else if (backup::isTlsPartName(entry.name)) {
                backup::privateFolder(dataDir / backup::kTlsFolder);
                target = dataDir / entry.name;
            } else if (const std::string version = backup::versionOfPart(entry.name); !version.empty()) {
                target = backup::storedObjectFile(dataDir, version);
                // Outermost folder first, and repeated for each stored object, since any of them
                // may be the first in its parent folder.
                for (const fs::path &dir :
                     {dataDir / "storage", dataDir / "storage" / "objects", target.parent_path()})
                    backup::privateFolder(dir);
            } else
                return {};
            // Shared ownership lets the returned sink keep the file open between chunks; the
            // descriptor closes when the last copy of the sink is gone.
            auto out = std::make_shared<OutputFile>(target);
            return [out](std::string_view chunk) { out->write(chunk); };
        });
    // The file was read once more: it must still be the one checkBackup accepted.
    std::map<std::string, std::string> sums;
    for (const auto &entry : entries)
        sums[entry.name] = entry.sha256;
    // A part that has vanished since the first read is caught too: operator[] yields an empty
    // string for it, which differs from the digest in the manifest.
    for (const auto &part : manifest["parts"]) {
        if (sums[part.value("name", "")] != part.value("sha256", ""))
            throw std::runtime_error(file.string() + " changed while it was restored");
    }

    // The caller that takes over the syncing is this function: the two syncFileSystemOf calls at
    // the end do it, unless unsafeFast waives them.
    Cluster cluster(ClusterOptions{dataDir, unsafeFast, /*syncedByCaller=*/true});
    cluster.start();
    try {
        db::Connection conn = db::Connection::open(cluster.conninfo(), kStartupWait);
        conn.ignoreNotices();
        createRoles(conn, manifest.value("roles", nlohmann::json::array()));
        loadDump(cluster, dump);
        // The platform's schema as this binary has it, on top of what the backup's had.
        prepareDatabase(conn);
        if (loaded)
            loaded(conn);
        // Closed before the cluster is stopped, so this session does not outlive its server. On an
        // exception, unwinding destroys `conn` before the handler stops the cluster.
        conn.close();
    } catch (...) {
        cluster.stop();
        throw;
    }
    cluster.stop();
    // Removed before the sync, so that the deletion reaches the disk as well. The cluster folder
    // is synced separately because it may lie outside dataDir, on another file system.
    fs::remove(dump);
    if (!unsafeFast) {
        syncFileSystemOf(dataDir);
        syncFileSystemOf(cluster.clusterDir());
    }
}

int restoreCommand(const Options &options)
{
    if (!options.args.empty() || options.backupInput.empty())
        throw std::invalid_argument("usage: vellmoor-backend restore --data NEWDIR --input FILE");
    const fs::path &dataDir = options.dataDir;
    std::error_code ec;
    const bool existed = fs::exists(dataDir, ec);
    if (existed && !isEmptyFolder(dataDir))
        throw std::runtime_error(
            dataDir.string() +
            " is not an empty folder: a backup is restored into a new one; nothing was written");
    // An absent or empty folder does not prove that no database is left, as the cluster may live
    // elsewhere.
    if (const auto leftover = Cluster::existing(dataDir))
        throw std::runtime_error("a database of an earlier " + dataDir.string() + " is still at " +
                                 leftover->string() + ": remove it with vellmoor-backend destroy --data " +
                                 dataDir.string() + ", or restore into another folder; nothing was written");
    const nlohmann::json manifest = checkBackup(options.backupInput);
    checkMigrations(manifest, options.migrationsDir);

    if (!existed) {
        fs::create_directories(dataDir.parent_path());
        backup::privateFolder(dataDir);
    }
    // Before the cluster is placed, as serve does: under root it then lives outside the folder.
    fs::permissions(dataDir, fs::perms::owner_all);
    try {
        restoreInto(options.backupInput, manifest, dataDir, options.unsafeFast);
    } catch (...) {
        // Nothing half restored stays to be served by mistake.
        Cluster::destroy(dataDir);
        // `existed` was read before anything was written: a folder that was there before the run
        // is put back, while one made by this run stays gone.
        if (existed)
            backup::privateFolder(dataDir);
        throw;
    }
    std::cout << "restored " << options.backupInput.string() << " (taken " << manifest.value("created_at", "")
              << ") into " << dataDir.string() << "\n"
              << "Start it with: vellmoor-backend serve --data " << dataDir.string() << std::endl;
    return 0;
}

} // namespace vb
