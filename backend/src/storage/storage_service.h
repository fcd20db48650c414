// /storage/v1: uploads, signed URLs and downloads, answered as hosted Supabase Storage
// answers them. Metadata lives in storage.objects (row-level security decides who may
// write and read); bytes live in <data>/storage/objects, one file per object version,
// named by a random id so that no object name ever becomes part of a file path.
#pragma once

#include "api/services.h"
#include "auth/caller.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vb {

class StorageService
{
public:
    static constexpr std::string_view kPrefix = "/storage/v1";
    // Hosted projects' default upload limit; buckets may allow more.
    static constexpr std::uint64_t kGlobalSizeLimit = 50 * 1024 * 1024;

    StorageService(Services services, const auth::ApiKeyGate &keys, std::filesystem::path dataDir);

    // Start-up, before serving: creates the folders, removes what interrupted uploads
    // left and files that no row refers to. `versionsJson` is the result of
    // kVersionsQuery, `largestLimit` that of kLargestLimitQuery.
    static constexpr const char *kVersionsQuery =
        "select coalesce(json_agg(version), '[]')::text from storage.objects where version is not null";
    static constexpr const char *kLargestLimitQuery =
        "select coalesce(max(file_size_limit), 0)::text from storage.buckets";
    void prepare(const std::string &versionsJson, const std::string &largestLimit);

    // For the HTTP layer, from a request head (full path, before the body is read).
    std::size_t bodyLimit(const http::Request &head) const;
    std::optional<std::string> bodyFile(const http::Request &head) const;

    // `route` is the path after /storage/v1.
    void handle(const http::ExchangePtr &exchange, std::string_view route);

private:
    struct Caller;
    struct Target;

    void upload(const http::ExchangePtr &exchange, const Target &target, bool upsert);
    void createSignedUrl(const http::ExchangePtr &exchange, const Target &target);
    void signedDownload(const http::ExchangePtr &exchange, const Target &target);
    void authenticatedDownload(const http::ExchangePtr &exchange, const Target &target);
    void publicDownload(const http::ExchangePtr &exchange, const Target &target);
    void serveRow(const http::ExchangePtr &exchange, const db::Outcome &outcome, const Target &target);

    std::optional<Caller> caller(http::Exchange &exchange) const;
    void refreshLimitIfStale(const http::Exchange &exchange);
    std::filesystem::path objectFile(const std::string &version) const;

    Services m_services;
    const auth::ApiKeyGate &m_keys;
    std::filesystem::path m_root;     // <data>/storage
    std::filesystem::path m_incoming; // uploads being received
    std::filesystem::path m_objects;  // committed versions
    std::atomic<std::uint64_t> m_largestLimit{kGlobalSizeLimit};
    std::atomic<std::int64_t> m_limitCheckedAt{0};
};

} // namespace vb
