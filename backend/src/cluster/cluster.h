// The PostgreSQL 15 cluster that belongs to one backend data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vb {

struct ClusterOptions {
    std::filesystem::path dataDir; // the backend's data folder (absolute)
    bool unsafeFast = false;       // fsync off: tests and benchmarks only
    // initdb without its own sync of each file: for a caller that syncs the whole file system
    // once the cluster has stopped, before it reports anything done.
    bool syncedByCaller = false;
};

class Cluster
{
public:
    explicit Cluster(ClusterOptions options);

    // Creates the cluster on first use (initdb), clears what a crashed earlier run
    // left behind, and starts PostgreSQL. Throws std::runtime_error with a readable reason.
    void start();
    // Fast shutdown; waits until PostgreSQL has stopped. Does nothing when not running.
    void stop();
    bool isRunning() const;

    // libpq connection string over the cluster's private Unix socket.
    std::string conninfo(const std::string &user = "postgres", const std::string &dbname = "postgres") const;
    std::filesystem::path clusterDir() const;
    // A program of the PostgreSQL installation the clusters run on (pg_dump, pg_restore).
    static std::filesystem::path tool(const char *name);

    // The cluster of `dataDir`, wherever it lives, if one is there: under root that may be outside
    // the folder, and outlive a folder removed by hand.
    static std::optional<std::filesystem::path> existing(const std::filesystem::path &dataDir);
    // Stops the cluster of `dataDir` wherever it lives and removes it and the data folder.
    static void destroy(const std::filesystem::path &dataDir);

private:
    ClusterOptions m_options;
    std::filesystem::path m_clusterDir;
};

} // namespace vb
