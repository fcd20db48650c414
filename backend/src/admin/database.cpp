#include "database.h"

#include "../cluster/schema_setup.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace vb {

AdminDatabase::AdminDatabase(const Options &options, bool keepRunning)
    : m_cluster(ClusterOptions{options.dataDir, options.unsafeFast})
{
    const bool serverRuns = !keepRunning && ServeLock::isHeld(options.dataDir) && m_cluster.isRunning();
    if (!serverRuns) {
        m_cluster.start();
        m_stopOnExit = !keepRunning;
    }
    m_conn = PQconnectdb(m_cluster.conninfo().c_str());
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string reason = PQerrorMessage(m_conn);
        PQfinish(m_conn);
        m_conn = nullptr;
        if (m_stopOnExit)
            m_cluster.stop();
        throw std::runtime_error("cannot connect to the database: " + reason);
    }
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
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
        PQfinish(m_conn);
        m_conn = nullptr;
        m_cluster.stop();
        throw;
    }
}

AdminDatabase::~AdminDatabase()
{
    if (m_conn)
        PQfinish(m_conn);
    if (m_stopOnExit)
        m_cluster.stop();
}

std::string AdminDatabase::scalar(const std::string &sql, const std::vector<std::string> &params)
{
    std::vector<const char *> values;
    for (const auto &param : params)
        values.push_back(param.c_str());
    PGresult *result = PQexecParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const auto status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const std::string message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)
                                        ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY)
                                        : PQerrorMessage(m_conn);
        PQclear(result);
        throw std::runtime_error(message);
    }
    std::string value = PQntuples(result) > 0 && PQnfields(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    return value;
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
