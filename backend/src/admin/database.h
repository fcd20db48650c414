// A blocking superuser session on the data folder's cluster, for start-up and the admin
// commands. Starts the cluster (and brings its schema up to date) when no server runs it.
#pragma once

#include "cluster/cluster.h"
#include "common/options.h"
#include "db/connection.h"

#include <memory>
#include <string>
#include <vector>

namespace vb {

class AdminDatabase
{
public:
    // `keepRunning`: the caller will serve; otherwise a cluster this started is stopped
    // again when the object goes away.
    AdminDatabase(const Options &options, bool keepRunning);
    ~AdminDatabase();
    AdminDatabase(const AdminDatabase &) = delete;
    AdminDatabase &operator=(const AdminDatabase &) = delete;

    Cluster &cluster() { return m_cluster; }
    db::Connection &connection() { return m_conn; }
    // Runs one statement with bound parameters; returns the first column of the first
    // row, or "" when there is none. Throws std::runtime_error with the server's message.
    std::string scalar(const std::string &sql, const std::vector<std::string> &params = {});

private:
    // Applies the migrations not applied before, after a backup when the folder holds data.
    void upgrade(const Options &options);

    Cluster m_cluster;
    db::Connection m_conn;
    bool m_stopOnExit = false;
};

// Holds an exclusive lock on the data folder while a server runs on it.
class ServeLock
{
public:
    explicit ServeLock(const std::filesystem::path &dataDir);
    ~ServeLock();
    static bool isHeld(const std::filesystem::path &dataDir);

private:
    int m_fd = -1;
};

} // namespace vb
