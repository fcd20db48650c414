// /storage/v1: uploads, signed URLs and downloads, answered as hosted Supabase Storage
// answers them. Metadata lives in storage.objects (row-level security decides who may
// write and read); bytes live in the object store under <data>/storage.
#pragma once

#include "api/services.h"
#include "auth/caller.h"
#include "storage/object_store.h"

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
    static constexpr std::uint64_t kGlobalSizeLimit = std::uint64_t{50} * 1024 * 1024;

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
    // The answer to an upload whose head alone refuses it (the key, the names, the caller, the
    // object's headers), given before any of the body is read or stored; nullopt for the rest.
    std::optional<http::Response> refuseEarly(const http::Request &head) const;

    // `path` is the path after /storage/v1.
    void handle(const http::ExchangePtr &exchange, std::string_view path);

private:
    struct Caller;
    struct Target;
    struct Route;
    struct Upload;

    // The route a request's path names, once its key and names pass; nullopt when `exchange`
    // has been answered.
    std::optional<Route> admit(http::Exchange &exchange, std::string_view path) const;

    // An upload, step by step: the head's checks, the bucket's rules, then the bytes
    // committed to the store and the row written as the uploader, then the answer. The head's
    // checks also run on the head alone, before the body is read (refuseEarly).
    void upload(const http::ExchangePtr &exchange, const Target &target, bool upsert);
    std::shared_ptr<Upload> uploadHead(const http::ExchangePtr &exchange, const Target &target,
                                       bool upsert) const;
    bool passesBucketRules(const Upload &upload, const db::Outcome &outcome) const;
    void commitAsUploader(const std::shared_ptr<Upload> &upload);
    static std::vector<db::Statement> objectRow(const Upload &upload, const std::string &version);
    void finishUpload(const Upload &upload, storage::NewVersion &stored, const db::Outcome &written);

    void createSignedUrl(const http::ExchangePtr &exchange, const Target &target);
    void signedDownload(const http::ExchangePtr &exchange, const Target &target);
    void authenticatedDownload(const http::ExchangePtr &exchange, const Target &target);
    void publicDownload(const http::ExchangePtr &exchange, const Target &target);
    void serveRow(const http::ExchangePtr &exchange, const db::Outcome &outcome, const Target &target);

    std::optional<Caller> caller(http::Exchange &exchange) const;
    void refreshLimitIfStale(const http::Exchange &exchange);

    Services m_services;
    const auth::ApiKeyGate &m_keys;
    storage::ObjectStore m_store;
    std::atomic<std::uint64_t> m_largestLimit{kGlobalSizeLimit};
    std::atomic<std::int64_t> m_limitCheckedAt{0};
};

} // namespace vb
