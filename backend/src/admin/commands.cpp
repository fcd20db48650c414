/*
 * Carries out the admin commands that add an account or a bucket, print how to connect, and remove
 * a data folder. The two that add check their arguments before they open an AdminDatabase, so a
 * mistyped command starts no cluster. They return 1 when the account or bucket is already there,
 * while wrong usage and other failures are thrown. Both also work beside a running server, whereas
 * removal refuses while one holds the serve lock.
 */
#include "admin/commands.h"

#include "admin/database.h"
#include "cluster/cluster.h"
#include "common/connection_code.h"
#include "common/jwt.h"
#include "common/project.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>

namespace vb {

int addUser(const Options &options,
            const std::function<void(AdminDatabase &, const std::string &userId)> &complete)
{
    if (options.args.size() != 2 || options.args[0] != "add")
        throw std::invalid_argument(
            "usage: vellmoor-backend user add EMAIL [--password P] [--name \"FULL NAME\"] --data DIR");
    std::string email = options.args[1];
    // The cast is needed because tolower is undefined for a negative char, which bytes outside
    // ASCII can be.
    for (auto &c : email)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string password = options.password.value_or(jwt::randomToken(12));
    // size() counts bytes, not letters.
    if (password.size() < 6)
        throw std::invalid_argument("the password needs at least 6 characters");

    // If no server runs, the cluster is started for this command and stopped again when `database`
    // goes out of scope.
    AdminDatabase database(options, /*keepRunning=*/false);
    database.scalar("begin");
    const auto result = nlohmann::json::parse(
        database.scalar("select _backend.sign_up($1, $2, '{}'::jsonb, false)", {email, password}));
    // A refused sign-up comes back as JSON with an "error" key; an SQL error would have been
    // thrown by scalar() instead.
    if (result.contains("error")) {
        database.scalar("rollback");
        std::cerr << "vellmoor-backend: " << email << " already has an account" << std::endl;
        return 1;
    }
    // If this throws, commit is never reached and closing the connection discards the new account.
    // The callback must therefore use the session it is given and leave the transaction open.
    if (complete)
        complete(database, result["user"]["id"].get<std::string>());
    database.scalar("commit");
    std::cout << "user: " << email << " (" << result["user"]["id"].get<std::string>() << ")\n";
    // A generated password is shown here because the caller has not seen it; one given with
    // --password is not repeated.
    if (!options.password)
        std::cout << "password: " << password << "\n";
    return 0;
}

int addBucket(const Options &options)
{
    if (options.args.size() != 2 || options.args[0] != "add")
        throw std::invalid_argument("usage: vellmoor-backend bucket add NAME [--public] [--size-limit BYTES] "
                                    "[--mime TYPE...] --data DIR");
    const std::string &name = options.args[1];
    // Narrower than hosted Supabase allows: bucket names appear unencoded in every URL.
    static const std::regex validName("^[a-z0-9][a-z0-9._-]{1,62}$");
    // One letter or digit, then 1 to 62 more characters: "a" is too short and "_docs" starts
    // wrongly.
    if (!std::regex_match(name, validName))
        throw std::invalid_argument("a bucket name has 2 to 63 lower-case letters, digits, '.', '_' or '-'");
    static const std::regex validType("^([a-z0-9!#$&^_.+-]+)/([a-z0-9!#$&^_.+-]+|\\*)$", std::regex::icase);
    for (const auto &type : options.mimeTypes)
        if (!std::regex_match(type, validType))
            throw std::invalid_argument("not a MIME type or type/*: " + type);

    AdminDatabase database(options, /*keepRunning=*/false);
    // Unset options travel as text and become null: no size limit is sent as '' and no types as
    // '[]', whose empty array the outer nullif turns to null. A limit of 0 stays 0. On a taken
    // name the insert returns no row, so the empty result below means that the bucket exists.
    const std::string inserted =
        database.scalar("insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types) "
                        "values ($1, $1, $2::boolean, nullif($3, '')::bigint, "
                        "nullif(array(select json_array_elements_text($4::json)), '{}')) "
                        "on conflict (id) do nothing returning id",
                        {name, options.publicBucket ? "true" : "false",
                         options.sizeLimit ? std::to_string(*options.sizeLimit) : std::string(),
                         nlohmann::json(options.mimeTypes).dump()});
    if (inserted.empty()) {
        std::cerr << "vellmoor-backend: bucket " << name << " already exists" << std::endl;
        return 1;
    }
    std::cout << "bucket: " << name << (options.publicBucket ? " (public)" : " (private)") << "\n"
              << "A running server uses its size limit within a few seconds.\n";
    return 0;
}

int printInfo(const Options &options)
{
    std::ifstream in(options.dataDir / "backend.json");
    // With exceptions off, a missing file and broken JSON both give a discarded value, so the one
    // is_object test covers them.
    const auto info = nlohmann::json::parse(in, nullptr, false);
    if (!info.is_object())
        throw std::runtime_error(options.dataDir.string() + " has not been served yet: run `serve` once");
    const Project project = Project::load(options.dataDir);
    // The connection code carries the URL, the anon key and the TLS pin, but not the service_role
    // key, which is printed on its own line.
    std::cout << "API URL: " << info.value("api_url", "") << "\n"
              << "anon key: " << project.anonKey << "\n"
              << "service_role key: " << project.serviceKey << "\n"
              << "connection code: "
              << connectionCode({info.value("api_url", ""), project.anonKey, info.value("tls_pin", "")})
              << "\n";
    return 0;
}

int destroyDataFolder(const Options &options)
{
    // `destroy` removes a whole folder tree, often as root: a mistyped path must not cost
    // anything but a data folder.
    const auto &dir = options.dataDir;
    std::error_code ec;
    // A missing or empty folder passes, since there is nothing in it to lose; otherwise any one of
    // the three entries is enough.
    const bool looksLikeOurs = !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec) ||
                               std::filesystem::exists(dir / "secrets.json", ec) ||
                               std::filesystem::exists(dir / "postgres", ec) ||
                               std::filesystem::exists(dir / "cluster-location", ec);
    if (!looksLikeOurs)
        throw std::runtime_error(dir.string() +
                                 " is not a vellmoor-backend data folder; nothing was removed");
    // Tested before anything is removed, so a running server keeps its files.
    if (ServeLock::isHeld(options.dataDir))
        throw std::runtime_error("a vellmoor-backend is serving " + options.dataDir.string() +
                                 ": stop it first");
    Cluster::destroy(options.dataDir);
    std::cout << "removed " << options.dataDir.string() << std::endl;
    return 0;
}

} // namespace vb
