/*
 * Places, creates, starts, stops and deletes one PostgreSQL cluster per data folder by running the
 * server's own tools as child processes. The path of the cluster folder is the one thing kept
 * between calls: account, data directory, socket folder and log are derived from it each time, and
 * whether a server runs is asked afresh of postmaster.pid and the process table. A start has a
 * fixed order: choose and own the folder, initdb if there is no cluster, stop a surviving server,
 * prepare the socket folder, clear lock files, write settings, then pg_ctl. The static functions
 * work from a data folder alone and search the places its cluster may be in.
 */
#include "cluster/cluster.h"

#include "cluster/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <openssl/evp.h>
#include <optional>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vb {
namespace {

// PostgreSQL refuses to run as root; a root backend keeps clusters it cannot place in the
// data folder here, one per data folder.
const fs::path kExternalRoot = "/var/lib/vellmoor-backend/clusters";
constexpr char kLocationFile[] = "cluster-location";
// Nothing listens on TCP, so the port only names the socket file. socketDirFor spells that name
// out as .s.PGSQL.5432 and has to change together with this number.
constexpr int kPort = 5432;
constexpr size_t kMaxSocketPath = 107; // sun_path minus its terminating NUL
// 16 MiB, in the type fs::file_size returns.
constexpr uintmax_t kMaxLogBytes = uintmax_t{16} * 1024 * 1024;

bool isRoot()
{
    return geteuid() == 0;
}

// An empty VELLMOOR_PG_BINDIR counts as unset.
fs::path binary(const char *name)
{
    const char *dir = std::getenv("VELLMOOR_PG_BINDIR");
    return fs::path(dir && *dir ? dir : "/usr/lib/postgresql/15/bin") / name;
}

// The first 8 bytes of the digest as 16 hex digits: byte 0xAF becomes 'a' (0xAF >> 4 = 10), then
// 'f' (0xAF & 15 = 15). recordedLocation accepts folder names of exactly this length, and existing
// clusters are found by this hash, so neither may change.
std::string sha256Hex16(const std::string &text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 unavailable");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 8; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readText(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeOwned(const fs::path &file, const std::string &content, const Account &owner, mode_t mode)
{
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
        // Flushing here reports a full disk; the stream's destructor would swallow that error. The
        // inner block closes the file before its mode and owner change.
        if (!out.flush())
            throw std::runtime_error("could not write " + file.string());
    }
    if (chmod(file.c_str(), mode) != 0 || (isRoot() && chown(file.c_str(), owner.uid, owner.gid) != 0))
        throw std::runtime_error("could not set owner and mode of " + file.string() + ": " + strerror(errno));
}

// Missing parents are created too, but only the last folder gets the mode and owner. Both are set
// again on a folder that already exists. Only root may give files away, hence no chown otherwise.
void makeOwnedDir(const fs::path &dir, const Account &owner, mode_t mode)
{
    fs::create_directories(dir);
    if (chmod(dir.c_str(), mode) != 0 || (isRoot() && chown(dir.c_str(), owner.uid, owner.gid) != 0))
        throw std::runtime_error("could not set owner and mode of " + dir.string() + ": " + strerror(errno));
}

// Canonicalising first makes a symlink and its target hash to the same folder; the weak form also
// accepts a data folder that does not exist yet.
fs::path externalDirFor(const fs::path &dataDir)
{
    return kExternalRoot / sha256Hex16(fs::weakly_canonical(dataDir).string());
}

// The recorded path is trusted only inside our own area: whoever can write the data folder
// must not be able to make a root `destroy` delete an arbitrary directory.
std::optional<fs::path> recordedLocation(const fs::path &dataDir)
{
    std::error_code ec;
    if (!fs::is_regular_file(dataDir / kLocationFile, ec))
        return std::nullopt;
    std::string text = readText(dataDir / kLocationFile);
    // prepareClusterDir ends the line with a newline, which would otherwise count towards the 16
    // characters checked below.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // Normalising comes before the parent check so that ".." cannot slip through:
    // clusters/x/../../y becomes /var/lib/vellmoor-backend/y, whose parent is no longer
    // kExternalRoot.
    const fs::path recorded = fs::path(text).lexically_normal();
    if (recorded.parent_path() != kExternalRoot || recorded.filename().string().size() != 16)
        return std::nullopt;
    return recorded;
}

fs::path pgdataOf(const fs::path &clusterDir)
{
    return clusterDir / "data";
}

// "/socket" and "/.s.PGSQL.5432" add 7 + 14 = 21 characters, so a cluster path of up to 86 stays
// within 107; a longer one gets a short name in /tmp. The result depends only on the path, so
// start, conninfo and destroy agree on it without storing it, provided they pass the same
// spelling.
fs::path socketDirFor(const fs::path &clusterDir)
{
    fs::path inside = clusterDir / "socket";
    if ((inside / ".s.PGSQL.5432").string().size() <= kMaxSocketPath)
        return inside;
    return fs::path("/tmp") / ("vellmoor-pg-" + sha256Hex16(clusterDir.string()));
}

// Places that already hold something win over the choice for a new cluster; otherwise a change of
// folder permissions could make root overlook existing data and initialise a second cluster.
fs::path locateCluster(const fs::path &dataDir)
{
    if (auto recorded = recordedLocation(dataDir))
        return *recorded;
    fs::path inside = dataDir / "postgres";
    std::error_code ec;
    // Without root there is no other place to choose. Under root, a cluster already inside the
    // data folder stays there.
    if (!isRoot() || fs::exists(pgdataOf(inside) / "PG_VERSION", ec))
        return inside;
    // Finds the external folder by its hash even when the location file is gone.
    if (fs::exists(externalDirFor(dataDir), ec))
        return externalDirFor(dataDir);
    // Root creates and chowns the cluster folder itself, so postgres only has to pass through.
    if (fs::is_directory(dataDir, ec) && accessibleAs(Account::named("postgres"), dataDir, X_OK))
        return inside;
    return externalDirFor(dataDir);
}

// Who PostgreSQL runs as: an existing cluster keeps its owner, a new one gets `postgres` under root.
Account ownerOf(const fs::path &clusterDir)
{
    if (!isRoot())
        return Account::current();
    struct stat st {
    };
    // The owner is read from the data directory itself. A missing one, or one owned by root, falls
    // through to postgres, since the server will not run as root.
    if (stat(pgdataOf(clusterDir).c_str(), &st) == 0 && st.st_uid != 0)
        return Account::ofUid(st.st_uid);
    return Account::named("postgres");
}

// Steps back one newline at a time and returns what follows the last one found. For "a\nb\nc" and
// 2 lines it stops at index 3, then 1, and returns "b\nc". Text with fewer newlines comes back
// whole.
std::string tail(const std::string &text, size_t lines)
{
    size_t pos = text.size();
    while (pos > 0 && lines > 0) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos)
            return text;
        --lines;
    }
    return text.substr(pos + 1);
}

// Callers put the action (start, stop) last in `args`, after its options.
ChildResult pgCtl(const fs::path &clusterDir, const Account &owner, std::vector<std::string> args)
{
    std::vector<std::string> argv{binary("pg_ctl").string(), "-D", pgdataOf(clusterDir).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runAs(owner, argv, clusterDir);
}

// The first line of postmaster.pid is the server's pid. A missing, empty or unreadable file, or a
// number that is not positive, means no postmaster.
std::optional<pid_t> pidFromLockFile(const fs::path &pgdata)
{
    std::ifstream in(pgdata / "postmaster.pid");
    long pid = 0;
    if (!(in >> pid) || pid <= 0)
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool runningAt(const fs::path &clusterDir)
{
    const auto pid = pidFromLockFile(pgdataOf(clusterDir));
    // The pid in postmaster.pid may have been reused by any process after a crash or reboot.
    return pid && isProcessIn(*pid, "postgres", pgdataOf(clusterDir));
}

// Returns only once no server runs there, and throws otherwise. Success is judged by runningAt,
// not by pg_ctl's exit code, so a server that ended by itself in between counts as stopped. The
// two attempts wait up to 60 and 30 seconds.
void stopAt(const fs::path &clusterDir)
{
    if (!runningAt(clusterDir))
        return;
    const Account owner = ownerOf(clusterDir);
    ChildResult result = pgCtl(clusterDir, owner, {"-m", "fast", "-w", "-t", "60", "-s", "stop"});
    // An immediate stop skips the shutdown checkpoint, so the next start replays the WAL.
    if (result.exitCode != 0 && runningAt(clusterDir)) {
        // A replication client that never confirms the shutdown checkpoint keeps a fast stop waiting.
        result = pgCtl(clusterDir, owner, {"-m", "immediate", "-w", "-t", "30", "-s", "stop"});
    }
    if (runningAt(clusterDir))
        throw std::runtime_error("could not stop PostgreSQL in " + clusterDir.string() + ": " +
                                 result.output);
}

// What a killed postmaster leaves: its lock files (PostgreSQL trusts them while the pid exists,
// and an unreaped zombie keeps it existing) and children that have not yet noticed its death.
void clearLeftovers(const fs::path &pgdata, const fs::path &socketDir)
{
    std::error_code ec;
    // A clean shutdown removes postmaster.pid, so without it there is nothing to clear. Callers
    // must run stopAt first: a server still working in this folder would be killed below.
    if (!fs::exists(pgdata / "postmaster.pid", ec))
        return;
    // At most 70 rounds of 100 ms, about 7 seconds. The children get 50 rounds, some 5 seconds, to
    // exit by themselves; then SIGKILL is sent once and the remaining rounds wait for them to
    // vanish.
    for (int attempt = 0; attempt < 70; ++attempt) {
        const std::vector<pid_t> left = processesIn(pgdata);
        if (left.empty())
            break;
        if (attempt == 50) {
            for (pid_t pid : left)
                kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The error code is ignored because a file that is already gone is fine.
    fs::remove(pgdata / "postmaster.pid", ec);
    fs::remove(socketDir / (".s.PGSQL." + std::to_string(kPort) + ".lock"), ec);
    fs::remove(socketDir / (".s.PGSQL." + std::to_string(kPort)), ec);
}

bool serverKnowsSetting(const Account &owner, const std::string &name)
{
    // Static, so the server binary is asked once per backend process, with the owner of the first
    // call.
    static const std::string described =
        runAs(owner, {binary("postgres").string(), "--describe-config"}, "/").output;
    // The name must start a line and end at a tab, so that "jit" does not match "jit_above_cost".
    return described.rfind(name + "\t", 0) == 0 || described.find("\n" + name + "\t") != std::string::npos;
}

// Doubles quotes and backslashes, as postgresql.conf expects: it's becomes 'it''s'. conninfoValue
// follows libpq's different rule.
std::string quoteConf(const std::string &value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += c;
        out += c;
    }
    return out + "'";
}

void initCluster(const fs::path &clusterDir, const Account &owner, bool skipSync)
{
    const fs::path pgdata = pgdataOf(clusterDir);
    std::error_code ec;
    // initdb refuses a folder that is not empty.
    fs::remove_all(pgdata, ec); // what an interrupted initdb left
    std::vector<std::string> argv{
        binary("initdb").string(), "-D", pgdata.string(), "-U", "postgres", "--auth=trust", "-E", "UTF8",
        "--locale=C.UTF-8"};
    if (skipSync)
        argv.push_back("--no-sync");
    const ChildResult result = runAs(owner, argv, clusterDir);
    if (result.exitCode != 0) {
        // A half-made folder may already hold PG_VERSION, which start() would take for a finished
        // cluster.
        fs::remove_all(pgdata, ec);
        throw std::runtime_error("initdb failed in " + pgdata.string() + ":\n" + result.output);
    }
    // Appended at the end because the last value of a setting wins, so vellmoor.conf overrides
    // initdb's defaults. The server cannot start until writeSettings has created the included
    // file.
    std::ofstream conf(pgdata / "postgresql.conf", std::ios::app);
    conf << "\n# Settings of vellmoor-backend, rewritten on every start.\ninclude 'vellmoor.conf'\n";
    if (!conf.flush())
        throw std::runtime_error("could not extend " + (pgdata / "postgresql.conf").string());
}

void writeSettings(const fs::path &clusterDir, const fs::path &socketDir, const Account &owner,
                   bool unsafeFast)
{
    const fs::path pgdata = pgdataOf(clusterDir);
    const char *safety = unsafeFast ? "off" : "on";
    std::ostringstream conf;
    // The empty listen_addresses turns TCP off. The logical WAL level, slots and senders serve
    // logical replication. The 1GB limit lets PostgreSQL invalidate a slot nobody reads instead of
    // keeping WAL until the disk is full. Several of these settings take effect only when the
    // server starts.
    conf << "# Written by vellmoor-backend on every start; edits here are lost.\n"
         << "listen_addresses = ''\n"
         << "port = " << kPort << "\n"
         << "unix_socket_directories = " << quoteConf(socketDir.string()) << "\n"
         << "unix_socket_permissions = 0700\n"
         << "wal_level = logical\n"
         << "max_replication_slots = 10\n"
         << "max_wal_senders = 10\n"
         << "max_slot_wal_keep_size = '1GB'\n"
         << "max_connections = 60\n"
         << "shared_buffers = 64MB\n"
         // The parish's queries are far below JIT's cost threshold, and JIT code needs memory that
         // is writable and executable: the packaged service's MemoryDenyWriteExecute forbids it.
         << "jit = off\n"
         << "fsync = " << safety << "\n"
         << "synchronous_commit = " << safety << "\n"
         << "full_page_writes = " << safety << "\n";
    // Without synchronous commit, logical decoding sees a commit only when the WAL writer
    // flushes it: keep that short, or live lists lag by the writer's default 200 ms.
    if (unsafeFast)
        conf << "wal_writer_delay = 10ms\n";
    // Older servers refuse to start with a setting they do not know.
    if (serverKnowsSetting(owner, "output_plugin_libraries"))
        conf << "output_plugin_libraries = 'pgoutput, test_decoding, wal2json'\n";
    writeOwned(pgdata / "vellmoor.conf", conf.str(), owner, 0600);
    writeOwned(pgdata / "pg_hba.conf",
               "# Written by vellmoor-backend: only the private socket, whose folder only the owner can "
               "enter.\nlocal all all trust\nlocal replication all trust\n",
               owner, 0600);
}

void prepareSocketDir(const fs::path &socketDir, const Account &owner)
{
    if (socketDir.parent_path() != "/tmp")
        return makeOwnedDir(socketDir, owner, 0700);
    // A shared /tmp: anyone could have created this name first.
    if (mkdir(socketDir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("could not create " + socketDir.string() + ": " + strerror(errno));
    // lstat looks at the name itself, so a symlink is refused instead of followed. Root is
    // accepted as owner because a root backend has just created the folder and hands it over
    // below.
    struct stat st {
    };
    if (lstat(socketDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != owner.uid && st.st_uid != 0))
        throw std::runtime_error("refusing socket folder " + socketDir.string() + ": not a folder of ours");
    if (isRoot() && chown(socketDir.c_str(), owner.uid, owner.gid) != 0)
        throw std::runtime_error("could not chown " + socketDir.string() + ": " + strerror(errno));
    if (chmod(socketDir.c_str(), 0700) != 0)
        throw std::runtime_error("could not chmod " + socketDir.string() + ": " + strerror(errno));
}

fs::path prepareClusterDir(const fs::path &dataDir)
{
    fs::path clusterDir = locateCluster(dataDir);
    const Account owner = ownerOf(clusterDir);
    if (clusterDir.parent_path() == kExternalRoot) {
        // The cluster's owner must be able to pass through both parents, whatever the umask; the
        // cluster folder itself stays 0700.
        for (const fs::path &dir : {kExternalRoot.parent_path(), kExternalRoot}) {
            fs::create_directories(dir);
            fs::permissions(dir, fs::perms(0755));
        }
        // Keeps the cluster findable after the data folder is moved, when the hash of its path
        // would differ.
        std::ofstream(dataDir / kLocationFile, std::ios::trunc) << clusterDir.string() << "\n";
    }
    makeOwnedDir(clusterDir, owner, 0700);
    return clusterDir;
}

void rotateLog(const fs::path &log)
{
    std::error_code ec;
    // On error file_size returns the largest uintmax_t, which exceeds the limit, so `ec` must be
    // checked as well. The rename replaces an earlier .1 file, leaving one old log.
    if (fs::file_size(log, ec) > kMaxLogBytes && !ec)
        fs::rename(log, fs::path(log).concat(".1"), ec);
}

// libpq escapes with a backslash: o'brien becomes 'o\'brien'. An empty value needs its quotes, or
// the next keyword would be read as the value.
std::string conninfoValue(const std::string &value)
{
    if (!value.empty() && value.find_first_of(" \t\n\r\f\v'\\=") == std::string::npos)
        return value;
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

} // namespace

Cluster::Cluster(ClusterOptions options) : m_options(std::move(options))
{
    // Made absolute so that a later change of working directory does not move the cluster. Nothing
    // is created here, yet stop() and isRunning() already work on a server left by an earlier run.
    m_options.dataDir = fs::absolute(m_options.dataDir);
    m_clusterDir = locateCluster(m_options.dataDir);
}

void Cluster::start()
{
    fs::create_directories(m_options.dataDir);
    // Located again because the data folder may only now exist: under root the constructor may
    // have chosen the external place for a missing folder that postgres can in fact enter.
    m_clusterDir = prepareClusterDir(m_options.dataDir);
    const Account owner = ownerOf(m_clusterDir);
    const fs::path pgdata = pgdataOf(m_clusterDir);
    std::error_code ec;
    if (!fs::exists(pgdata / "PG_VERSION", ec))
        initCluster(m_clusterDir, owner, m_options.unsafeFast || m_options.syncedByCaller);

    // A backend that crashed left its PostgreSQL running (it lives in its own session):
    // restart it so this start's settings apply.
    stopAt(m_clusterDir);
    const fs::path socketDir = socketDirFor(m_clusterDir);
    prepareSocketDir(socketDir, owner);
    clearLeftovers(pgdata, socketDir);
    writeSettings(m_clusterDir, socketDir, owner, m_options.unsafeFast);

    const fs::path log = m_clusterDir / "server.log";
    rotateLog(log);
    const ChildResult result =
        pgCtl(m_clusterDir, owner, {"-l", log.string(), "-w", "-t", "60", "-s", "start"});
    // An exit code of 0 is not enough; the process must also be found working in this data
    // directory.
    if (result.exitCode != 0 || !runningAt(m_clusterDir))
        throw std::runtime_error("PostgreSQL did not start in " + pgdata.string() + ": " + result.output +
                                 "\n--- end of " + log.string() + ":\n" + tail(readText(log), 25));
}

void Cluster::stop()
{
    stopAt(m_clusterDir);
}

bool Cluster::isRunning() const
{
    return runningAt(m_clusterDir);
}

std::string Cluster::conninfo(const std::string &user, const std::string &dbname) const
{
    return "host=" + conninfoValue(socketDirFor(m_clusterDir).string()) + " port=" + std::to_string(kPort) +
           " user=" + conninfoValue(user) + " dbname=" + conninfoValue(dbname);
}

fs::path Cluster::clusterDir() const
{
    return m_clusterDir;
}

fs::path Cluster::tool(const char *name)
{
    return binary(name);
}

namespace {

// Every place a cluster of `dataDir` may be in, whichever way it was placed.
std::vector<fs::path> possiblePlaces(const fs::path &dataDir)
{
    // The recorded and the hashed place are often the same folder. destroy() then skips the second
    // entry because it no longer exists.
    std::vector<fs::path> places{dataDir / "postgres"};
    if (auto recorded = recordedLocation(dataDir))
        places.push_back(*recorded);
    if (isRoot())
        places.push_back(externalDirFor(dataDir));
    return places;
}

} // namespace

std::optional<fs::path> Cluster::existing(const fs::path &dataDirIn)
{
    std::error_code ec;
    for (const fs::path &clusterDir : possiblePlaces(fs::absolute(dataDirIn))) {
        if (fs::exists(pgdataOf(clusterDir) / "PG_VERSION", ec))
            return clusterDir;
    }
    return std::nullopt;
}

// The places are collected before anything is removed, since the location file lies in the data
// folder. That folder goes last, so a failure on the way leaves the record for another attempt. A
// server that will not stop throws before its files are touched.
void Cluster::destroy(const fs::path &dataDirIn)
{
    const fs::path dataDir = fs::absolute(dataDirIn);
    std::error_code ec;
    for (const fs::path &clusterDir : possiblePlaces(dataDir)) {
        if (!fs::exists(clusterDir, ec))
            continue;
        stopAt(clusterDir);
        // A socket folder inside the cluster folder is removed along with it.
        if (socketDirFor(clusterDir).parent_path() == "/tmp")
            fs::remove_all(socketDirFor(clusterDir), ec);
        fs::remove_all(clusterDir, ec);
        if (ec)
            throw std::runtime_error("could not remove " + clusterDir.string() + ": " + ec.message());
    }
    fs::remove_all(dataDir, ec);
    if (ec)
        throw std::runtime_error("could not remove " + dataDir.string() + ": " + ec.message());
}

} // namespace vb
