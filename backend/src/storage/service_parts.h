// Private to the storage module: what its two sources share, storage_service.cpp (routing and
// uploads) and object_download.cpp (signed URLs and reading an object's bytes): who asks, for
// which object, and the service's ways of answering.
#pragma once

#include "common/jwt.h"
#include "storage/storage_service.h"

#include <string>
#include <string_view>

namespace vb {

namespace storage {

inline constexpr std::string_view kDefaultCacheControl = "max-age=3600";

// Runs first in every job, so that the statements after it run as the caller and
// storage.objects' row-level security decides, as it does behind PostgREST.
inline const std::string kActAs =
    "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)";
inline const db::Statement kActAsService{kActAs, {"service_role", R"({"role":"service_role"})"}};

void replyError(http::Exchange &exchange, int status, std::string_view error, std::string_view message,
                int httpStatus = 400);
void replyUnexpected(http::Exchange &exchange, std::string_view what);
void replyNotFound(http::Exchange &exchange);
// Answers a failed job; true when there was nothing to answer.
bool succeeded(http::Exchange &exchange, const db::Outcome &outcome);
// A token's failure in the words hosted Storage answers with.
std::string_view jwtFailureText(jwt::Failure failure);

} // namespace storage

struct StorageService::Caller {
    auth::Caller caller;
    std::optional<std::string> owner; // the user's id, when the caller is a user
    std::optional<std::string> ownerId;

    db::Statement actAs() const
    {
        return {storage::kActAs, {std::string(auth::roleName(caller.role)), caller.claimsJson}};
    }
};

struct StorageService::Target {
    std::string bucket;
    std::string name;
    std::string key() const { return bucket + "/" + name; }
};

} // namespace vb
