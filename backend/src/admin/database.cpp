#include "admin/database.h"

#include "admin/backup.h"
#include "cluster/schema_setup.h"
#include "common/log.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace vb {

namespace {

// A server that pg_ctl has just reported started may still refuse a moment.
constexpr auto kStartupWait = std::chrono::seconds(10);

} // namespace

AdminDatabase::AdminDatabase(const Options &options, bool keepRunning)
    : m_cluster(ClusterOptions{options.dataDir, options.unsafeFast})
{
    const bool serverRuns = !keepRunning && ServeLock::isHeld(options.dataDir) && m_cluster.isRunning();
    if (!serverRuns) {
        m_cluster.start();
        m_stopOnExit = !keepRunning;
    }
    try {
        m_conn = db::Connection::open(m_cluster.conninfo(), kStartupWait);
    } catch (const std::exception &error) {
        if (m_stopOnExit)
            m_cluster.stop();
        throw std::runtime_error(std::string("cannot connect to the database: ") + error.what());
    }
    m_conn.ignoreNotices();
    if (serverRuns)
        return; // the running server has already brought the schema up to date
    try {
        prepareDatabase(m_conn);
        // Only `serve` knows which project's migrations a folder holds; admin commands
        // work on whatever schema the folder already has.
        if (keepRunning)
            upgrade(options);
    } catch (...) {
        m_conn.close();
        m_cluster.stop();
        throw;
    }
}

void AdminDatabase::upgrade(const Options &options)
{
    // A folder that holds the parish's data is backed up before any migration touches it, and
    // that backup is kept: a migration that fails half way, or does what nobody meant, can be undone.
    std::filesystem::path backupFile;
    bool backedUp = false;
    const auto backUp = [&] {
        backupFile = options.dataDir / "backups" / ("pre-upgrade-" + backupTime() + ".vmbackup");
        log::info("serve", "backing up ", options.dataDir.string(), " to ", backupFile.string(),
                  " before applying new migrations");
        try {
            writeBackup(options.dataDir, m_cluster, m_conn, backupFile);
        } catch (const std::exception &error) {
            throw std::runtime_error(
                std::string("could not back up the data before upgrading it, so no migration "
                            "was applied: ") +
                error.what());
        }
        backedUp = true;
    };
    try {
        applyMigrations(m_conn, options.migrationsDir,
                        std::filesystem::exists(options.seedFile) ? std::optional(options.seedFile)
                                                                  : std::nullopt,
                        backUp);
    } catch (const std::exception &error) {
        if (!backedUp)
            throw;
        throw std::runtime_error(
            std::string(error.what()) + "\nThe data was backed up before the upgrade to " +
            backupFile.string() +
            ".\nTo go back to it, stop here and restore that backup into a new folder, then serve "
            "that folder with the vellmoor-backend it came from:\n  vellmoor-backend restore "
            "--data NEWDIR --input " +
            backupFile.string());
    }
}

AdminDatabase::~AdminDatabase()
{
    m_conn.close();
    if (m_stopOnExit)
        m_cluster.stop();
}

std::string AdminDatabase::scalar(const std::string &sql, const std::vector<std::string> &params)
{
    try {
        return m_conn.exec(sql, params).scalar();
    } catch (const db::QueryError &error) {
        throw std::runtime_error(error.primary);
    }
}

ServeLock::ServeLock(const std::filesystem::path &dataDir)
{
    const auto path = dataDir / "serve.lock";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        throw std::runtime_error("another vellmoor-backend is already serving " + dataDir.string());
    }
}

ServeLock::~ServeLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ServeLock::isHeld(const std::filesystem::path &dataDir)
{
    const auto path = dataDir / "serve.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

} // namespace vb
