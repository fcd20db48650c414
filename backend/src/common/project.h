// The one project this backend serves: its keys, address and auth settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vb {

struct Project {
    std::string ref = "local";
    std::string jwtSecret;
    std::int64_t keysIssuedAt = 0;
    std::string anonKey;
    std::string serviceKey;
    std::string apiUrl; // set once the listener has its port
    int accessTokenSeconds = 3600;
    int refreshReuseIntervalSeconds = 10;

    // Reads the data folder's secret, creating it (owner-only) on first start, and
    // derives the API keys from it.
    static Project load(const std::filesystem::path &dataDir);
};

} // namespace vb
