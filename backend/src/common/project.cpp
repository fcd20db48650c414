/*
 * Keeps the project's signing secret in secrets.json inside the data folder, writing a new one
 * when the file is absent, and signs the two API keys with it. The keys themselves are not stored:
 * each load signs them again from the saved secret and issue time.
 */
#include "common/project.h"

#include "common/jwt.h"

#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vb {

namespace {

constexpr std::int64_t kKeyLifetimeSeconds = 10LL * 365 * 24 * 3600;

void writeOwnerOnly(const std::filesystem::path &path, const std::string &text)
{
    // The text goes to a neighbouring file, is synced and then renamed over the target, so
    // secrets.json does not appear half-written under its own name. A short write counts as a
    // failure.
    const std::string temporary = path.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot write " + temporary);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || ::rename(temporary.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

Project Project::load(const std::filesystem::path &dataDir)
{
    Project project;
    const auto secretsPath = dataDir / "secrets.json";
    if (!std::filesystem::exists(secretsPath)) {
        const nlohmann::json secrets = {{"jwt_secret", jwt::randomToken(48)},
                                        {"issued_at", jwt::nowSeconds()}};
        writeOwnerOnly(secretsPath, secrets.dump(2) + "\n");
    }
    // A secret written just above is read back too, so a first start passes the same checks as
    // later ones.
    std::ifstream in(secretsPath);
    // With exceptions off, malformed JSON yields a discarded value that is not an object, so it
    // ends in the message below.
    const auto secrets = nlohmann::json::parse(in, nullptr, false);
    if (!secrets.is_object() || !secrets.contains("jwt_secret") || !secrets["jwt_secret"].is_string())
        throw std::runtime_error(secretsPath.string() + " is damaged: it must hold the project's jwt_secret");
    ::chmod(secretsPath.c_str(), 0600);
    project.jwtSecret = secrets["jwt_secret"].get<std::string>();
    project.keysIssuedAt = secrets.value("issued_at", std::int64_t{0});

    auto key = [&](const char *role) {
        return jwt::sign({{"iss", "supabase"},
                          {"ref", project.ref},
                          {"role", role},
                          {"iat", project.keysIssuedAt},
                          {"exp", project.keysIssuedAt + kKeyLifetimeSeconds}},
                         project.jwtSecret);
    };
    project.anonKey = key("anon");
    project.serviceKey = key("service_role");
    return project;
}

} // namespace vb
