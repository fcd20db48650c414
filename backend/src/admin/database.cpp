#include "admin/database.h"

#include "cluster/schema_setup.h"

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
            applyMigrations(m_conn, options.migrationsDir,
                            std::filesystem::exists(options.seedFile) ? std::optional(options.seedFile)
                                                                      : std::nullopt);
    } catch (...) {
        m_conn.close();
        m_cluster.stop();
        throw;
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
