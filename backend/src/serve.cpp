#include "serve.h"

#include "admin/database.h"
#include "auth/auth_service.h"
#include "cluster/cluster.h"
#include "gateway.h"
#include "http/server.h"
#include "realtime/service.h"
#include "rest/rest_service.h"
#include "storage/storage_service.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace vb {

namespace {

constexpr int kConnectionsPerLoop = 2;
// Descriptors the server holds besides its clients' connections: the database's, files, its loops.
constexpr std::uint64_t kOtherDescriptors = 64;
// bcrypt keeps a core busy for each password it hashes: one at a time leaves the other cores
// to every other request while sign-ins wait their turn.
constexpr int kHashLaneConnections = 1;

void writePublicInfo(const Options &options, const Project &project)
{
    const auto path = options.dataDir / "backend.json";
    const auto temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << nlohmann::json{{"api_url", project.apiUrl}, {"anon_key", project.anonKey}}.dump(2) << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + temporary);
    }
    std::filesystem::permissions(temporary,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::rename(temporary, path);
}

// The data folder holds the database, the uploads and the keys: its owner's alone, whatever the
// umask it was made under. This comes before the cluster is placed, so that under root a new
// cluster goes outside the folder (the postgres user cannot enter it). A cluster that already
// lives inside runs as its own user, who may pass through and no more: 0710, with that user's group.
void keepDataFolderPrivate(const std::filesystem::path &dataDir)
{
    namespace fs = std::filesystem;
    fs::permissions(dataDir, fs::perms::owner_all);
    if (::geteuid() != 0)
        return;
    const fs::path clusterDir = Cluster(ClusterOptions{fs::absolute(dataDir)}).clusterDir();
    std::error_code ec;
    struct stat owner {
    };
    if (!fs::equivalent(clusterDir.parent_path(), dataDir, ec) || ::stat(clusterDir.c_str(), &owner) != 0 ||
        owner.st_uid == 0)
        return;
    if (::chown(dataDir.c_str(), static_cast<uid_t>(-1), owner.st_gid) != 0 ||
        ::chmod(dataDir.c_str(), 0710) != 0)
        throw std::runtime_error("cannot let the cluster's owner through " + dataDir.string() + ": " +
                                 std::strerror(errno));
}

} // namespace

int serve(const Options &options)
{
    log::setLevel(options.logLevel);
    if (const auto descriptors = http::raiseDescriptorLimit();
        descriptors < options.maxConnections + kOtherDescriptors)
        log::warning("serve", "only ", descriptors, " file descriptors (ulimit -n) for up to ",
                     options.maxConnections, " connections: more wait until others close");
    std::filesystem::create_directories(options.dataDir);
    keepDataFolderPrivate(options.dataDir);
    ServeLock lock(options.dataDir);
    Project project = Project::load(options.dataDir);
    project.refreshReuseIntervalSeconds = options.refreshReuseIntervalSeconds;

    AdminDatabase database(options, /*keepRunning=*/true);
    struct StopClusterAtExit {
        Cluster &cluster;
        ~StopClusterAtExit() { cluster.stop(); }
    } stopClusterAtExit{database.cluster()};

    http::ServerOptions serverOptions;
    serverOptions.host = options.host;
    serverOptions.port = static_cast<std::uint16_t>(options.port);
    serverOptions.maxConnections = options.maxConnections;
    serverOptions.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    serverOptions.headerTimeout =
        std::chrono::milliseconds(static_cast<long>(options.headerTimeoutSeconds * 1000));

    std::vector<std::unique_ptr<db::Pool>> pools;
    const Services services{project, pools};
    Gateway gateway(project);
    AuthService auth(services, {options.rateLimitToken, options.rateLimitAccount, options.rateLimitBurst});
    gateway.add({"/auth/v1", true, {}, [&auth](const http::ExchangePtr &exchange, std::string_view route) {
                     auth.handle(exchange, route);
                 }});
    rest::RestService restService(services);
    restService.setCatalog(rest::Catalog::fromJson(database.scalar(rest::Catalog::query())));
    gateway.add(
        {"/rest/v1", true, {}, [&restService](const http::ExchangePtr &exchange, std::string_view route) {
             restService.handle(exchange, route);
         }});
    StorageService storage(services, gateway, options.dataDir);
    storage.prepare(database.scalar(StorageService::kVersionsQuery),
                    database.scalar(StorageService::kLargestLimitQuery));
    gateway.add({std::string(StorageService::kPrefix), false,
                 [&storage](const http::Request &head) { return storage.bodyLimit(head); },
                 [&storage](const http::ExchangePtr &exchange, std::string_view route) {
                     storage.handle(exchange, route);
                 },
                 [&storage](const http::Request &head) { return storage.refuseEarly(head); }});

    // Declared after the cluster's guard, so the change stream ends before PostgreSQL stops.
    realtime::StreamConfig stream;
    stream.adminConninfo = database.cluster().conninfo("postgres");
    // UTC and ISO dates: values and commit times come out as hosted Realtime writes them.
    stream.replicationConninfo =
        stream.adminConninfo + " replication=database options='-c TimeZone=UTC -c DateStyle=ISO'";
    stream.checkConninfo = database.cluster().conninfo("authenticator");
    realtime::RealtimeService realtime(project, stream, realtime::ServiceOptions::fromEnvironment());
    gateway.add(
        {"/realtime/v1", true, {}, [&realtime](const http::ExchangePtr &exchange, std::string_view route) {
             realtime.handle(exchange, route);
         }});

    http::Server server(serverOptions,
                        http::Routes{
                            [&gateway](const http::Request &head) { return gateway.bodyLimit(head); },
                            [&gateway](http::ExchangePtr exchange) { gateway.handle(std::move(exchange)); },
                            [&storage](const http::Request &head) { return storage.bodyFile(head); },
                            [&gateway](const http::Request &head) { return gateway.refuseEarly(head); },
                        });
    server.listen();
    const std::string apiConninfo = database.cluster().conninfo("authenticator");
    for (int i = 0; i < server.loopCount(); ++i)
        pools.push_back(
            std::make_unique<db::Pool>(server.loop(i), apiConninfo, kConnectionsPerLoop, options.queueLimit));
    auto hashLane =
        std::make_unique<db::Pool>(server.loop(0), apiConninfo, kHashLaneConnections, options.queueLimit);
    auth.useHashLane(*hashLane);

    realtime.start();

    const std::string host =
        options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    project.apiUrl = "http://" + host + ":" + std::to_string(server.port());
    writePublicInfo(options, project);
    std::cout << "API URL: " << project.apiUrl << "\n"
              << "anon key: " << project.anonKey << "\n"
              << "Serving " << options.dataDir.string() << "; press Ctrl+C to stop." << std::endl;

    // Realtime closes its sockets while the loops still run them: afterwards no close could be
    // sent, the sockets would never end, and posting to loops that are gone is undefined.
    server.runUntilSignal([&realtime] { realtime.stop(); });
    hashLane.reset();
    pools.clear();
    std::cout << "Stopping." << std::endl;
    return 0;
}

} // namespace vb
