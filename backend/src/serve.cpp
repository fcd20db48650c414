#include "serve.h"

#include "admin/database.h"
#include "auth/auth_service.h"
#include "cluster/cluster.h"
#include "gateway.h"
#include "http/self_signed.h"
#include "http/server.h"
#include "http/tls_context.h"
#include "mail/outbox.h"
#include "realtime/service.h"
#include "rest/rest_service.h"
#include "storage/storage_service.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <netinet/in.h>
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

// The server's TLS as `serve` starts it: none, a certificate of its own, or the parish's.
struct TlsSetup {
    std::shared_ptr<http::TlsContext> context; // null: plain HTTP
    std::string pin;                           // of a certificate of the server's own
    std::vector<std::string> names;            // the names the certificate holds
};

bool isLoopback(const std::string &host)
{
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return host == "localhost";
}

bool isEveryAddress(const std::string &host)
{
    in6_addr v6{};
    return host == "0.0.0.0" ||
           (::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6));
}

// Throws std::invalid_argument for TLS options that do not go together.
void checkTlsOptions(const Options &options)
{
    if (options.tls && (!options.tlsCert.empty() || !options.tlsKey.empty()))
        throw std::invalid_argument("--tls makes a certificate of the server's own: give either it or "
                                    "--tls-cert and --tls-key");
    if (options.tlsCert.empty() != options.tlsKey.empty())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    const bool tls = options.tls || !options.tlsCert.empty();
    if (!tls && !options.tlsNames.empty())
        throw std::invalid_argument("--tls-name needs --tls or --tls-cert");
    if (tls && options.insecureHttp)
        throw std::invalid_argument(
            "--insecure-http serves without TLS: leave out either it or the TLS options");
    for (const auto &name : options.tlsNames)
        if (!http::validTlsName(name))
            throw std::invalid_argument("--tls-name needs a DNS name or an IP address, not \"" + name + "\"");
}

TlsSetup setUpTls(const Options &options, const http::MachineNames &machine)
{
    TlsSetup setup;
    if (!options.tlsCert.empty()) {
        const auto certFile = std::filesystem::absolute(options.tlsCert);
        setup.context =
            std::make_shared<http::TlsContext>(certFile, std::filesystem::absolute(options.tlsKey));
        setup.names = http::certificateNames(certFile);
    } else if (options.tls) {
        // Every name and address the machine may be reached by, and those asked for.
        setup.names = {"localhost", "127.0.0.1", "::1"};
        if (!machine.hostName.empty())
            setup.names.insert(setup.names.begin(), machine.hostName);
        setup.names.insert(setup.names.end(), machine.addresses.begin(), machine.addresses.end());
        if (!isEveryAddress(options.host) && http::validTlsName(options.host))
            setup.names.push_back(options.host);
        setup.names.insert(setup.names.end(), options.tlsNames.begin(), options.tlsNames.end());
        const auto own = http::ensureSelfSigned(options.dataDir / "tls", setup.names);
        setup.context = std::make_shared<http::TlsContext>(own.certFile, own.keyFile);
        setup.pin = own.pin;
    }
    return setup;
}

// The host of the API URL: the address served on; on every address (0.0.0.0, ::), one that a
// device on the network reaches the server by: the first --tls-name, else the first name of the
// parish's certificate, else the machine's first network address, else its host name.
std::string urlHost(const Options &options, const TlsSetup &tls, const http::MachineNames &machine)
{
    std::string host = options.host;
    if (isEveryAddress(host)) {
        const auto named = std::find_if(tls.names.begin(), tls.names.end(),
                                        [](const std::string &name) { return !name.starts_with("*."); });
        if (!options.tlsNames.empty())
            host = options.tlsNames.front();
        else if (!options.tlsCert.empty() && named != tls.names.end())
            host = *named;
        else if (!machine.addresses.empty())
            host = machine.addresses.front();
        else if (!machine.hostName.empty())
            host = machine.hostName;
    }
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

void writePublicInfo(const Options &options, const Project &project, const std::string &pin)
{
    const auto path = options.dataDir / "backend.json";
    const auto temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        nlohmann::json info{{"api_url", project.apiUrl}, {"anon_key", project.anonKey}};
        if (!pin.empty())
            info["tls_pin"] = pin;
        out << info.dump(2) << "\n";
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

// Mail for password recovery, from --smtp-url and --smtp-from; null without them. Throws
// std::invalid_argument for settings that cannot work, before anything starts.
std::unique_ptr<mail::SmtpOutbox> mailFrom(const Options &options)
{
    if (options.smtpUrl.empty() && options.smtpFrom.empty()) {
        log::info("serve", "no --smtp-url: members cannot recover a forgotten password by e-mail");
        return nullptr;
    }
    if (options.smtpUrl.empty())
        throw std::invalid_argument("--smtp-from needs --smtp-url (or VELLMOOR_SMTP_URL)");
    if (options.smtpFrom.empty())
        throw std::invalid_argument("--smtp-url needs --smtp-from, the address the mail comes from");
    const auto from = mail::parseMailbox(options.smtpFrom);
    if (!from)
        throw std::invalid_argument(
            "--smtp-from needs one address, such as \"Vellmoor Parish <office@example.org>\", "
            "on one line");
    auto server = mail::parseSmtpUrl(options.smtpUrl);
    log::info("serve", "password recovery codes are mailed through ", server.maskedUrl(), " from ",
              from->address);
    return std::make_unique<mail::SmtpOutbox>(std::move(server), *from);
}

// Tells the app whether it may offer recovery by e-mail: at every start, from this start's
// options. A schema without the setting (the tests' own) is left alone.
void recordEmailRecovery(AdminDatabase &database, bool available)
{
    const std::string present = database.scalar("select exists (select 1 from pg_catalog.pg_attribute where "
                                                "attrelid = to_regclass('public.parish_settings') "
                                                "and attname = 'email_recovery' and not attisdropped)::text");
    if (present == "true")
        database.scalar("update public.parish_settings set email_recovery = $1::boolean",
                        {available ? "true" : "false"});
}

} // namespace

int serve(const Options &options)
{
    log::setLevel(options.logLevel);
    checkTlsOptions(options);
    const std::unique_ptr<mail::SmtpOutbox> outbox = mailFrom(options);
    const bool tls = options.tls || !options.tlsCert.empty();
    if (!tls && !options.insecureHttp && !isLoopback(options.host)) {
        std::cerr << "vellmoor-backend: refusing to serve plain HTTP on " << options.host
                  << ": passwords, keys and members' data would cross the network unencrypted.\n"
                  << "Turn TLS on with --tls (a certificate of the server's own, which devices pin through "
                     "the connection code)\n"
                  << "or with --tls-cert FILE --tls-key FILE (a certificate of the parish's own).\n"
                  << "On a trusted network, --insecure-http serves plain HTTP all the same." << std::endl;
        return 2;
    }
    if (const auto descriptors = http::raiseDescriptorLimit();
        descriptors < options.maxConnections + kOtherDescriptors)
        log::warning("serve", "only ", descriptors, " file descriptors (ulimit -n) for up to ",
                     options.maxConnections, " connections: more wait until others close");
    std::filesystem::create_directories(options.dataDir);
    keepDataFolderPrivate(options.dataDir);
    ServeLock lock(options.dataDir);
    Project project = Project::load(options.dataDir);
    const http::MachineNames machine = http::machineNames();
    const TlsSetup tlsSetup = setUpTls(options, machine);
    project.refreshReuseIntervalSeconds = options.refreshReuseIntervalSeconds;

    AdminDatabase database(options, /*keepRunning=*/true);
    struct StopClusterAtExit {
        Cluster &cluster;
        ~StopClusterAtExit() { cluster.stop(); }
    } stopClusterAtExit{database.cluster()};
    recordEmailRecovery(database, outbox != nullptr);

    http::ServerOptions serverOptions;
    serverOptions.host = options.host;
    serverOptions.port = static_cast<std::uint16_t>(options.port);
    serverOptions.maxConnections = options.maxConnections;
    serverOptions.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    serverOptions.tls = tlsSetup.context;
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
    if (outbox)
        auth.useMailer(*outbox, std::chrono::seconds(options.smtpMaxFrequencySeconds));

    realtime.start();

    project.apiUrl = (tls ? "https://" : "http://") + urlHost(options, tlsSetup, machine) + ":" +
                     std::to_string(server.port());
    writePublicInfo(options, project, tlsSetup.pin);
    if (options.insecureHttp && !isLoopback(options.host))
        log::warning("serve", "serving plain HTTP on ", options.host,
                     " (--insecure-http): passwords, keys and members' data cross the network unencrypted");
    std::cout << "API URL: " << project.apiUrl << "\n"
              << "anon key: " << project.anonKey << "\n";
    if (!tlsSetup.pin.empty())
        std::cout << "TLS fingerprint: " << tlsSetup.pin << "\n";
    std::cout << "Serving " << options.dataDir.string() << "; press Ctrl+C to stop." << std::endl;

    // Realtime closes its sockets while the loops still run them: afterwards no close could be
    // sent, the sockets would never end, and posting to loops that are gone is undefined.
    server.runUntilSignal([&realtime] { realtime.stop(); });
    hashLane.reset();
    pools.clear();
    std::cout << "Stopping." << std::endl;
    return 0;
}

} // namespace vb
