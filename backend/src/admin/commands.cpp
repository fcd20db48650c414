#include "commands.h"

#include "../cluster/cluster.h"
#include "../common/jwt.h"
#include "../common/project.h"
#include "database.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace vb {

int addUser(const Options &options)
{
    if (options.args.size() != 2 || options.args[0] != "add")
        throw std::invalid_argument("usage: vellmoor-backend user add EMAIL [--password P] --data DIR");
    std::string email = options.args[1];
    for (auto &c : email)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string password = options.password.value_or(jwt::randomToken(12));
    if (password.size() < 6)
        throw std::invalid_argument("the password needs at least 6 characters");

    AdminDatabase database(options, /*keepRunning=*/false);
    const auto result = nlohmann::json::parse(
        database.scalar("select _backend.sign_up($1, $2, '{}'::jsonb, false)", {email, password}));
    if (result.contains("error")) {
        std::cerr << "vellmoor-backend: " << email << " already has an account" << std::endl;
        return 1;
    }
    std::cout << "user: " << email << " (" << result["user"]["id"].get<std::string>() << ")\n";
    if (!options.password)
        std::cout << "password: " << password << "\n";
    return 0;
}

int printInfo(const Options &options)
{
    std::ifstream in(options.dataDir / "backend.json");
    const auto info = nlohmann::json::parse(in, nullptr, false);
    if (!info.is_object())
        throw std::runtime_error(options.dataDir.string() + " has not been served yet: run `serve` once");
    const Project project = Project::load(options.dataDir);
    std::cout << "API URL: " << info.value("api_url", "") << "\n"
              << "anon key: " << project.anonKey << "\n"
              << "service_role key: " << project.serviceKey << "\n";
    return 0;
}

int destroyDataFolder(const Options &options)
{
    // `destroy` removes a whole folder tree, often as root: a mistyped path must not cost
    // anything but a data folder.
    const auto &dir = options.dataDir;
    std::error_code ec;
    const bool looksLikeOurs = !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec) ||
                               std::filesystem::exists(dir / "secrets.json", ec) ||
                               std::filesystem::exists(dir / "postgres", ec) ||
                               std::filesystem::exists(dir / "cluster-location", ec);
    if (!looksLikeOurs)
        throw std::runtime_error(dir.string() +
                                 " is not a vellmoor-backend data folder; nothing was removed");
    if (ServeLock::isHeld(options.dataDir))
        throw std::runtime_error("a vellmoor-backend is serving " + options.dataDir.string() +
                                 ": stop it first");
    Cluster::destroy(options.dataDir);
    std::cout << "removed " << options.dataDir.string() << std::endl;
    return 0;
}

} // namespace vb
