/*
 * Gathers a consistent copy of a served data folder into one archive file. backupCommand checks
 * the options, picks the file name and opens the database; writeBackup then holds one transaction
 * in which the facts are read, the stored objects linked and pg_dump run on the exported snapshot.
 * After the commit the secrets and TLS files are copied, the sizes measured and the parts handed
 * to writeArchive. The staging folder holds the parts until the archive is written and goes when
 * writeBackup returns or throws. Older backups are pruned last, once the new one is in place.
 */
#include "admin/backup.h"

#include "admin/backup_file.h"
#include "admin/backup_retention.h"
#include "admin/database.h"
#include "cluster/child_process.h"
#include "cluster/cluster.h"
#include "common/uuid_text.h"
#include "db/connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#ifndef VB_VERSION
// Used when the build defines no version; it ends up as "backend_version" in the manifest.
#define VB_VERSION "0"
#endif

namespace fs = std::filesystem;

namespace vb {

namespace {

// Uploads and removals wait while the snapshot is taken and its objects are linked: long enough
// for a slow upload's commit, short enough that a stuck one does not hang the backup.
constexpr char kLockTimeout[] = "60s";

// What the snapshot holds besides the dump: read in the same transaction, so they describe it.
struct SnapshotFacts {
    std::string snapshot;
    std::string postgresVersion;
    nlohmann::json migrations = nlohmann::json::array();
    nlohmann::json rowCounts = nlohmann::json::object();
    nlohmann::json roles = nlohmann::json::array();
    std::vector<std::string> versions; // of the stored objects
};

// The tables whose rows a restore is checked against: the parish's, the accounts and the files.
constexpr char kCountedTables[] = R"sql(
    select format('%I.%I', n.nspname, c.relname) from pg_class c join pg_namespace n on n.oid = c.relnamespace
     where c.relkind in ('r', 'p')
       and (n.nspname = 'public' or (n.nspname, c.relname) in (('auth', 'users'), ('auth', 'sessions'),
            ('auth', 'refresh_tokens'), ('storage', 'buckets'), ('storage', 'objects')))
     order by 1)sql";

// Roles are the cluster's, not the database's: pg_dump leaves them out, and the dump's grants need them.
constexpr char kRoles[] = R"sql(
    select coalesce(json_agg(json_build_object(
             'name', r.rolname, 'login', r.rolcanlogin, 'inherit', r.rolinherit, 'bypass_rls', r.rolbypassrls,
             'member_of', (select coalesce(json_agg(g.rolname order by g.rolname), '[]')
                             from pg_auth_members m join pg_roles g on g.oid = m.roleid where m.member = r.oid))
           order by r.rolname), '[]')::text
      from pg_roles r where r.rolname !~ '^pg_' and r.oid <> 10)sql";

// Must run inside writeBackup's repeatable-read transaction: each query then sees the same state,
// and the exported snapshot name lets pg_dump see it too.
SnapshotFacts readFacts(db::Connection &conn)
{
    SnapshotFacts facts;
    facts.snapshot = conn.exec("select pg_export_snapshot()").scalar();
    facts.postgresVersion = conn.exec("show server_version").scalar();
    // The coalesce turns an empty table into "[]", so the parser gets valid JSON and not a null. A
    // migration without a name is listed as its version and a trailing underscore.
    facts.migrations = nlohmann::json::parse(conn.exec("select coalesce(json_agg(version || '_' || "
                                                       "coalesce(name, '') order by version), '[]')::text "
                                                       "from supabase_migrations.schema_migrations")
                                                 .scalar());
    const db::PgResult tables = conn.exec(kCountedTables);
    for (int row = 0; row < tables.rows(); ++row) {
        const std::string table = tables.value(row, 0);
        // The table name can be joined into the query as it is, because format('%I.%I') in
        // kCountedTables has already quoted it where needed.
        facts.rowCounts[table] = std::stoll(conn.exec("select count(*) from " + table).scalar());
    }
    facts.roles = nlohmann::json::parse(conn.exec(kRoles).scalar());
    const db::PgResult versions =
        conn.exec("select distinct version from storage.objects where version is not null");
    for (int row = 0; row < versions.rows(); ++row)
        facts.versions.push_back(versions.value(row, 0));
    return facts;
}

// A folder of the data folder's own for the parts while they are gathered: on the same file
// system as the stored objects, so a version is held by a link however soon it is removed.
class Staging
{
public:
    explicit Staging(const fs::path &dataDir)
    {
        const fs::path backups = dataDir / "backups";
        backup::privateFolder(backups);
        // The process id keeps apart two runs that start within the same second.
        m_dir = backups / (".staging-" + backupTime() + "-" + std::to_string(::getpid()));
        // mkdir fails on an existing folder, so a staging folder is not shared with another run.
        // Mode 0700 keeps other users out, since the secrets file is copied in here.
        if (::mkdir(m_dir.c_str(), 0700) != 0)
            throw std::runtime_error("cannot create " + m_dir.string() + ": " + std::strerror(errno));
    }
    // Runs on errors as well. The error_code form keeps the removal from throwing out of a
    // destructor. Removing a hard link leaves the stored object itself in place under its own
    // name.
    ~Staging()
    {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    Staging(const Staging &) = delete;
    Staging &operator=(const Staging &) = delete;
    const fs::path &dir() const { return m_dir; }

private:
    fs::path m_dir;
};

// Holds each object of the snapshot by a link in the staging folder; returns those whose file is gone.
std::vector<std::string> linkObjects(const fs::path &dataDir, const std::vector<std::string> &versions,
                                     const fs::path &staging)
{
    std::vector<std::string> missing;
    for (const std::string &version : versions) {
        const fs::path source = backup::storedObjectFile(dataDir, version);
        const fs::path target = staging / ("object-" + version);
        // The name check comes first, so a version that is not a UUID is never linked and is
        // reported as missing.
        if (!isUuid(version) || ::link(source.c_str(), target.c_str()) != 0) {
            std::error_code ec;
            // A link cannot cross file systems (EXDEV), for instance when the object folder is a
            // mount of its own; the object is copied instead.
            if (isUuid(version) && errno == EXDEV && fs::copy_file(source, target, ec))
                continue;
            missing.push_back(version);
        }
    }
    return missing;
}

// The transaction that exported the snapshot must still be open, as PostgreSQL drops an exported
// snapshot when its transaction ends. With --no-password pg_dump fails instead of waiting at a
// prompt.
void runDump(const Cluster &cluster, const std::string &snapshot, const fs::path &output)
{
    const ChildResult result =
        runAs(Account::current(),
              {Cluster::tool("pg_dump").string(), "--format=custom", "--no-password",
               "--snapshot=" + snapshot, "--file=" + output.string(), "--dbname=" + cluster.conninfo()},
              output.parent_path());
    if (result.exitCode != 0)
        throw std::runtime_error("pg_dump failed: " + result.output);
}

// Called while another error is being handled: a QueryError from the rollback must not take the
// place of the one that explains the failure.
void rollbackQuietly(db::Connection &conn)
{
    try {
        conn.exec("rollback");
    } catch (const db::QueryError &) {
        // The connection is gone, and the transaction with it.
    }
}

void copyFile(const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    if (!fs::copy_file(from, to, ec))
        throw std::runtime_error("cannot copy " + from.string() + ": " + ec.message());
}

// Decimal megabytes, not 2^20 bytes: 12345678 gives "12.3 MB".
std::string megabytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// One line on a terminal, rewritten as parts go by; nothing at all elsewhere.
class ProgressLine
{
public:
    ProgressLine(std::size_t parts, std::uint64_t bytes) : m_parts(parts), m_bytes(bytes) {}
    ~ProgressLine()
    {
        // Ends the rewritten line, so that whatever is printed next starts on a line of its own.
        if (m_shown)
            std::cerr << std::endl;
    }
    void show(std::size_t partsDone, std::uint64_t bytesDone)
    {
        const auto now = std::chrono::steady_clock::now();
        // At most one update every 200 ms, except that the final one, with all parts done, is let
        // through so the line does not stop short of the total.
        if (!m_terminal || (now - m_last < std::chrono::milliseconds(200) && partsDone < m_parts))
            return;
        m_last = now;
        m_shown = true;
        std::cerr << "\rbackup: " << partsDone << " of " << m_parts << " parts, " << megabytes(bytesDone)
                  << " of " << megabytes(m_bytes) << "   " << std::flush;
    }

private:
    bool m_terminal = ::isatty(STDERR_FILENO) != 0;
    bool m_shown = false;
    std::size_t m_parts;
    std::uint64_t m_bytes;
    std::chrono::steady_clock::time_point m_last{};
};

// One entry of the archive: its name there and the staged file it is read from. The size is set
// once everything is staged, the checksum only while the archive is written.
struct Part {
    std::string name;
    fs::path source;
    std::uint64_t size = 0;
    std::string sha256;
};

// The archive under a temporary name, then linked in under `file`: a reader never sees half a
// backup, and a file already there is never replaced. Each part is read once: its checksum is
// taken from the bytes as they are written, and the manifest, which comes first, is written with
// placeholders of the same length and then over them.
std::uint64_t writeArchive(const fs::path &file, const std::function<std::string()> &manifestOf,
                           std::vector<Part> &parts)
{
    // The temporary file lies beside the final one, because the link that publishes it needs both
    // on one file system.
    fs::path partial = file;
    partial += ".partial";
    ::unlink(partial.c_str());
    // With O_EXCL the open fails if the name has come back since the unlink, so two writers cannot
    // share one partial file. Mode 0600 keeps the archive, secrets included, to its owner.
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + partial.string() + ": " + std::strerror(errno));
    try {
        for (Part &part : parts)
            part.sha256 = std::string(backup::kSha256HexLength, '0');
        const std::string placeholder = manifestOf();
        std::uint64_t total = placeholder.size();
        for (const Part &part : parts)
            total += part.size;
        // The manifest counts as a part. With three parts the total is 4: the line says 1 while
        // the first is being written, 2 after it and 4 after the last.
        ProgressLine progress(parts.size() + 1, total);
        backup::ArchiveWriter writer(fd);
        writer.addText(backup::kManifestName, placeholder);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            parts[i].sha256 = writer.addFile(parts[i].name, parts[i].source, parts[i].size,
                                             [&](std::uint64_t bytes) { progress.show(i + 1, bytes); });
            progress.show(i + 2, writer.bytes());
        }
        // The second call sees the real checksums in `parts`. Nothing else in the manifest may
        // change between the calls, since a longer or shorter text would not fit the space already
        // written.
        const std::string manifest = manifestOf();
        if (manifest.size() != placeholder.size())
            throw std::logic_error("the manifest changed its length when its checksums were filled in");
        writer.rewriteText(0, manifest);
        // The manifest's own checksum cannot stand inside it, so it becomes a separate entry,
        // computed from the final text and not from the placeholder.
        backup::Sha256 manifestSum;
        manifestSum.update(manifest);
        writer.addText(backup::kManifestSumName, manifestSum.hex() + "\n");
        writer.finish();
        // The data must be on disk before the final name exists; otherwise a crash could leave a
        // complete-looking name on an incomplete file.
        if (::fsync(fd) != 0)
            throw std::runtime_error("cannot sync " + partial.string() + ": " + std::strerror(errno));
        ::close(fd);
        // link fails when the name exists, where rename would silently replace the file.
        if (::link(partial.c_str(), file.c_str()) != 0)
            throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
        ::unlink(partial.c_str());
        // Syncing the folder makes the new name itself last through a crash. It is a best effort:
        // the backup still counts as written when the folder cannot be opened.
        if (const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return writer.bytes();
    } catch (...) {
        ::close(fd);
        ::unlink(partial.c_str());
        throw;
    }
}

} // namespace

namespace {

// The buffer holds 31 characters and the end mark; the two formats in use need 18 and 20.
std::string utcNow(const char *format)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

} // namespace

// Without colons, as the text becomes part of file and folder names. The fixed width makes names
// sort by time.
std::string backupTime()
{
    return utcNow("%Y-%m-%dT%H%M%SZ");
}

std::uint64_t writeBackup(const fs::path &dataDir, const Cluster &cluster, db::Connection &superuser,
                          const fs::path &file)
{
    std::error_code ec;
    // Fails early, before the long work. A file that appears later is caught by the link in
    // writeArchive.
    if (fs::exists(file, ec))
        throw std::runtime_error(file.string() + " already exists; a backup never replaces a file");
    if (!fs::is_regular_file(dataDir / backup::kSecretsName, ec))
        throw std::runtime_error(dataDir.string() + " holds no " + backup::kSecretsName +
                                 ": it is not a data folder that has been served");
    Staging staging(dataDir);
    const fs::path dump = staging.dir() / backup::kDumpName;
    SnapshotFacts facts;
    std::vector<std::string> missing;
    try {
        // Under repeatable read the snapshot is fixed by the first query, not by "begin"; the lock
        // below can therefore still come before it.
        superuser.exec("begin isolation level repeatable read");
        superuser.exec(std::string("set local lock_timeout = '") + kLockTimeout + "'");
        // Taken before the snapshot: no object row changes, and so no file goes, until the
        // snapshot's objects are linked and pg_dump has taken the same snapshot.
        superuser.exec("lock table storage.objects in share mode");
        facts = readFacts(superuser);
        missing = linkObjects(dataDir, facts.versions, staging.dir());
        runDump(cluster, facts.snapshot, dump);
        // Ends the exported snapshot and lets waiting uploads and removals go on. From here the
        // links keep the objects' contents available even if their rows and files are removed.
        superuser.exec("commit");
    } catch (const db::QueryError &error) {
        rollbackQuietly(superuser);
        throw std::runtime_error(std::string("cannot read the database for the backup: ") + error.what());
    } catch (...) {
        rollbackQuietly(superuser);
        throw;
    }
    for (const std::string &version : missing)
        std::cerr << "vellmoor-backend: warning: stored object " << version
                  << " has a row but no file; the backup goes without it" << std::endl;
    // A copy, so that the size measured below and the bytes archived later come from the same
    // unchanging file.
    copyFile(dataDir / backup::kSecretsName, staging.dir() / backup::kSecretsName);
    std::vector<Part> parts{{backup::kDumpName, dump},
                            {backup::kSecretsName, staging.dir() / backup::kSecretsName}};
    // The certificate serve made for itself: devices that pinned it keep trusting the restored server.
    if (fs::is_directory(dataDir / backup::kTlsFolder, ec)) {
        for (const auto &entry : fs::directory_iterator(dataDir / backup::kTlsFolder)) {
            const std::string name = std::string(backup::kTlsFolder) + "/" + entry.path().filename().string();
            if (!entry.is_regular_file() || !backup::isTlsPartName(name))
                continue;
            // The prefix keeps a TLS file's name from meeting that of another staged part.
            const fs::path copy = staging.dir() / ("tls-" + entry.path().filename().string());
            copyFile(entry.path(), copy);
            parts.push_back({name, copy});
        }
    }
    // Objects without a file are left out of the parts but listed under "missing_objects" in the
    // manifest.
    for (const std::string &version : facts.versions) {
        if (std::find(missing.begin(), missing.end(), version) == missing.end())
            parts.push_back({backup::objectPartName(version), staging.dir() / ("object-" + version)});
    }
    // Comes after all parts are staged and before writeArchive, which uses the sizes for the
    // manifest and the progress total.
    for (Part &part : parts)
        part.size = fs::file_size(part.source);
    // Taken once, outside the lambda: the manifest is built twice and both must carry the same
    // time.
    const std::string createdAt = utcNow("%Y-%m-%dT%H:%M:%SZ");
    // Captures by reference, so the checksums writeArchive puts into `parts` show up in the second
    // call.
    const auto manifestOf = [&] {
        nlohmann::json partList = nlohmann::json::array();
        for (const Part &part : parts)
            partList.push_back({{"name", part.name}, {"size", part.size}, {"sha256", part.sha256}});
        const nlohmann::json manifest = {
            {"format", "vellmoor-backup"},   {"format_version", 1},
            {"backend_version", VB_VERSION}, {"postgresql_version", facts.postgresVersion},
            {"created_at", createdAt},       {"migrations", facts.migrations},
            {"row_counts", facts.rowCounts}, {"roles", facts.roles},
            {"missing_objects", missing},    {"parts", partList},
        };
        return manifest.dump(2) + "\n";
    };
    return writeArchive(file, manifestOf, parts);
}

int backupCommand(const Options &options)
{
    // Exactly one of --output and --into must be given: the two emptiness tests are equal when
    // both are there or neither is.
    if (!options.args.empty() || options.backupOutput.empty() == options.backupInto.empty())
        throw std::invalid_argument("usage: vellmoor-backend backup --data DIR --output FILE\n"
                                    "       vellmoor-backend backup --data DIR --into FOLDER "
                                    "[--keep-daily 7] [--keep-weekly 4] [--keep-monthly 12]");
    std::error_code ec;
    if (!fs::is_regular_file(options.dataDir / backup::kSecretsName, ec))
        throw std::runtime_error(options.dataDir.string() + " is not a data folder that has been served");
    fs::path file = options.backupOutput;
    if (!options.backupInto.empty()) {
        fs::create_directories(options.backupInto);
        file = options.backupInto / ("vellmoor-" + backupTime() + ".vmbackup");
    }
    AdminDatabase database(options, /*keepRunning=*/false);
    const std::uint64_t bytes = writeBackup(options.dataDir, database.cluster(), database.connection(), file);
    std::cout << "backup: " << file.string() << " (" << megabytes(bytes) << ")" << std::endl;
    // Reached only when writeBackup has succeeded, as it throws on failure; a failed run therefore
    // removes no older backup. With --output nothing is pruned.
    if (!options.backupInto.empty()) {
        for (const fs::path &old : pruneBackups(options.backupInto, file.filename().string(),
                                                {options.keepDaily, options.keepWeekly, options.keepMonthly}))
            std::cout << "removed older backup: " << old.string() << "\n";
    }
    return 0;
}

} // namespace vb
