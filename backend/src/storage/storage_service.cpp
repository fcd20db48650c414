/*
 * Routes requests under /object/ and carries uploads from request head to stored object. An
 * upload's head is checked twice by the same code, once before its body is read and once after,
 * and then the upload passes through the bucket's rules, the commit of its file and the writing of
 * its row. The database steps answer in callbacks, so a shared Upload holds what the next step
 * needs. A helper that returns false, null or nullopt for a refusal has already answered, and its
 * caller just stops. The largest bucket limit is shared between requests as an atomic, set at
 * start-up by prepare and refreshed while serving.
 */
#include "storage/storage_service.h"

#include "common/json_input.h"
#include "common/jwt.h"
#include "common/log.h"
#include "storage/object_rules.h"
#include "storage/service_parts.h"

#include <nlohmann/json.hpp>
#include <set>

namespace vb {

using nlohmann::json;
using storage::jwtFailureText;
using storage::kActAsService;
using storage::kDefaultCacheControl;
using storage::replyError;
using storage::replyUnexpected;
using storage::succeeded;

namespace {

// 1,048,576 bytes, the cap on the body of a request that is not an upload.
constexpr std::size_t kJsonBodyLimit = std::size_t{1024} * 1024;
constexpr std::int64_t kLimitRefreshSeconds = 5;

} // namespace

namespace storage {

// The message may quote a client's object name, which need not be valid UTF-8: the replace handler
// substitutes bad bytes where the default one would throw. With the default httpStatus,
// replyNotFound sends HTTP 400 with "404" in the body.
void replyError(http::Exchange &exchange, int status, std::string_view error, std::string_view message,
                int httpStatus)
{
    // Hosted Storage answers 400 for every refusal and puts the real status in the body.
    exchange.reply(http::Response::json(
        httpStatus, json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}}.dump(
                        -1, ' ', false, json::error_handler_t::replace)));
}

// The detail goes to the log under the request's id, and the client sees only a general message.
// Here the HTTP status is 500 as well, not the usual 400.
void replyUnexpected(http::Exchange &exchange, std::string_view what)
{
    const http::Request &request = exchange.request();
    log::error({"storage", request.id}, request.method, ' ', request.path, " failed: ", what);
    replyError(exchange, 500, "internal", "Internal Server Error", 500);
}

void replyNotFound(http::Exchange &exchange)
{
    replyError(exchange, 404, "not_found", "Object not found");
}

// Answers a failed job; true when there was nothing to answer.
bool succeeded(http::Exchange &exchange, const db::Outcome &outcome)
{
    if (outcome.failed) {
        replyUnexpected(exchange, *outcome.failed);
        return false;
    }
    const auto *error = outcome.firstError();
    if (!error)
        return true;
    // PostgreSQL's codes for a unique violation, insufficient privilege and a foreign key
    // violation. A plain upload over an existing name ends in the first, a row refused by a
    // row-level policy in the second.
    if (error->sqlstate == "23505")
        replyError(exchange, 409, "Duplicate", "The resource already exists");
    else if (error->sqlstate == "42501")
        replyError(exchange, 403, "Unauthorized", "new row violates row-level security policy");
    else if (error->sqlstate == "23503")
        replyError(exchange, 404, "Bucket not found", "Bucket not found");
    else
        replyUnexpected(exchange, error->sqlstate + " " + error->message);
    return false;
}

std::string_view jwtFailureText(jwt::Failure failure)
{
    // The words of the JWT library hosted Storage uses.
    switch (failure) {
    case jwt::Failure::Expired:
        return "jwt expired";
    case jwt::Failure::BadSignature:
        return "invalid signature";
    case jwt::Failure::UnsupportedAlgorithm:
        return "invalid algorithm";
    default:
        return "jwt malformed";
    }
}

} // namespace storage

namespace {

// A bigint column's text; a negative limit (nonsense) allows nothing rather than everything.
std::uint64_t bytes(const std::string &text)
{
    // The text must start with a decimal integer, since std::stoll throws otherwise; "-5" gives 0.
    return static_cast<std::uint64_t>(std::max<long long>(0, std::stoll(text)));
}

// A request's head as an exchange that keeps its answer rather than sending it: an upload's checks
// run on it before the body is read, the very checks, with the very answers, that run again once
// the body is in.
class HeadOnly final : public http::Exchange
{
public:
    explicit HeadOnly(const http::Request &head) : m_head(head) {}
    const http::Request &request() const override { return m_head; }
    void reply(http::Response response) override
    {
        // The first answer stands, so a later reply cannot replace the refusal that stopped the
        // checks.
        if (!m_answer)
            m_answer = std::move(response);
    }
    bool clientGone() const override { return false; }
    int loopIndex() const override { return 0; }
    void acceptWebSocket(std::shared_ptr<http::WebSocketHandler>) override {}
    // Moves the answer out, so it is to be called once, after the checks have run.
    std::optional<http::Response> answer() { return std::move(m_answer); }

private:
    // A reference, not a copy: the head must outlive this object, as it does within refuseEarly.
    const http::Request &m_head;
    std::optional<http::Response> m_answer;
};

} // namespace

// What a request's path asks for.
struct StorageService::Route {
    enum class Kind { Plain, Sign, Authenticated, Public } kind = Kind::Plain;
    Target target;
};

StorageService::StorageService(Services services, const auth::ApiKeyGate &keys, std::filesystem::path dataDir)
    : m_services(services), m_keys(keys), m_store(dataDir / "storage")
{
}

// To run before serving. Files whose version is not in versionsJson are deleted from the store, so
// the list must be complete; entries that are not strings, such as null, are skipped.
void StorageService::prepare(const std::string &versionsJson, const std::string &largestLimit)
{
    std::set<std::string> versions;
    for (const auto &version : json::parse(versionsJson))
        if (version.is_string())
            versions.insert(version.get<std::string>());
    m_store.prepare(versions);
    // Never below kGlobalSizeLimit, because a bucket without a limit of its own is held to that
    // one.
    m_largestLimit = std::max<std::uint64_t>(kGlobalSizeLimit, bytes(largestLimit));
    m_limitCheckedAt = jwt::nowSeconds();
}

namespace {

// Takes the full path, prefix included, unlike admit, which gets what follows the prefix. A POST
// under sign/ asks for a signed URL, so it keeps the small body limit and gets no body file.
bool isUpload(const http::Request &head)
{
    const std::string_view path = head.path;
    if (head.method != "POST" && head.method != "PUT")
        return false;
    const std::string prefix = std::string(StorageService::kPrefix) + "/object/";
    return path.starts_with(prefix) && !path.starts_with(prefix + "sign/");
}

} // namespace

std::size_t StorageService::bodyLimit(const http::Request &head) const
{
    // The bucket's row has not been read at this point, so the cap is the largest any bucket may
    // need; passesBucketRules applies the bucket's own limit once the size is known.
    return isUpload(head) ? static_cast<std::size_t>(m_largestLimit.load()) : kJsonBodyLimit;
}

std::optional<std::string> StorageService::bodyFile(const http::Request &head) const
{
    if (!isUpload(head))
        return std::nullopt;
    return m_store.newTemporaryFile().string();
}

// An empty result means go on and read the body. Only what the head shows is tested here; the
// bucket's size and type rules need the database and wait for upload.
std::optional<http::Response> StorageService::refuseEarly(const http::Request &head) const
{
    if (!isUpload(head))
        return std::nullopt;
    const auto exchange = std::make_shared<HeadOnly>(head);
    // isUpload has matched the prefix, so the substr stays within the path.
    const auto admitted = admit(*exchange, std::string_view(head.path).substr(kPrefix.size()));
    // The Upload this returns is dropped: what counts is the answer it may have left in the
    // exchange. The upsert flag is merely stored there, so false does no harm.
    if (admitted && admitted->kind == Route::Kind::Plain)
        uploadHead(exchange, admitted->target, false);
    return exchange->answer();
}

std::optional<StorageService::Caller> StorageService::caller(http::Exchange &exchange) const
{
    auto checked = auth::checkCaller(exchange.request(), m_services.project.jwtSecret, jwt::nowSeconds());
    switch (checked.status) {
    case auth::CallerStatus::NotBearer:
        replyError(exchange, 400, "InvalidJWT", "jwt malformed");
        return std::nullopt;
    case auth::CallerStatus::BadToken:
        replyError(exchange, 400, "InvalidJWT", jwtFailureText(checked.tokenFailure));
        return std::nullopt;
    case auth::CallerStatus::RoleNotAllowed:
        replyError(exchange, 403, "Unauthorized", "The token's role may not use storage", 403);
        return std::nullopt;
    // A request without a header goes on as the caller that checkCaller made for it; row-level
    // security then decides what that role may do.
    case auth::CallerStatus::NoHeader:
    case auth::CallerStatus::Verified:
        break;
    }
    Caller result{std::move(checked.caller), {}, {}};
    const auto claims = json::parse(result.caller.claimsJson);
    if (const auto sub = claims.find("sub"); sub != claims.end() && sub->is_string()) {
        result.ownerId = sub->get<std::string>();
        // The owner column is written through a uuid cast, which would fail the insert for other
        // text. A subject "robot-1" therefore fills ownerId alone, while a UUID fills both.
        if (storage::isUuid(*result.ownerId))
            result.owner = result.ownerId;
    }
    return result;
}

void StorageService::refreshLimitIfStale(const http::Exchange &exchange)
{
    // Buckets may be added by the admin command while this runs: look again now and then.
    auto checked = m_limitCheckedAt.load();
    const auto now = jwt::nowSeconds();
    // Of several requests that find the stamp stale, the exchange lets one through, as the others
    // no longer see the value they loaded. The stamp moves before the query runs, so a failed
    // query is tried again only after another interval.
    if (now - checked < kLimitRefreshSeconds || !m_limitCheckedAt.compare_exchange_strong(checked, now))
        return;
    // The callback uses this, so the service must outlive the job. After a failure, or without a
    // value, the limit stays as it was.
    m_services.poolFor(exchange).run({kActAsService, {kLargestLimitQuery, {}}}, [this](db::Outcome outcome) {
        if (outcome.failed || outcome.firstError())
            return;
        if (const auto &value = outcome.results.back().scalar())
            m_largestLimit = std::max<std::uint64_t>(kGlobalSizeLimit, bytes(*value));
    });
}

// Runs for an upload's head and again for the full request, so it may depend on nothing but the
// head. The route is tested first, then the key, then the bucket and name.
std::optional<StorageService::Route> StorageService::admit(http::Exchange &exchange,
                                                           std::string_view path) const
{
    const auto &request = exchange.request();
    const std::string &method = request.method;
    using Kind = Route::Kind;

    Route route;
    std::string_view rest = path;
    if (!rest.starts_with("/object/")) {
        replyError(exchange, 404, "not_found", "Route " + method + ":" + request.path + " not found");
        return std::nullopt;
    }
    rest.remove_prefix(std::string_view("/object/").size());
    // The first matching word is cut off: "public/photos/a.png" becomes kind Public, bucket
    // "photos", name "a.png". With no match the kind stays Plain.
    for (const auto &[word, which] : {std::pair{std::string_view("sign/"), Kind::Sign},
                                      {"authenticated/", Kind::Authenticated},
                                      {"public/", Kind::Public}}) {
        if (rest.starts_with(word)) {
            route.kind = which;
            rest.remove_prefix(word.size());
            break;
        }
    }
    const auto slash = rest.find('/');
    Target &target = route.target;
    // Split before decoding, so an encoded slash cannot move the border: "a%2Fb/c" gives bucket
    // "a/b" and name "c". Without a slash the name is empty and is refused below.
    target.bucket = http::percentDecode(rest.substr(0, slash), false);
    target.name = slash == std::string_view::npos ? "" : http::percentDecode(rest.substr(slash + 1), false);

    // Signed and public downloads carry their own proof; everything else needs the key.
    const bool keyless = method == "GET" && (route.kind == Kind::Sign || route.kind == Kind::Public);
    // Only GET goes without the key: a POST under sign/ creates a signed URL and needs it. Nothing
    // is answered here on refusal, so this relies on the gate having replied.
    if (!keyless && !m_keys.admit(exchange))
        return std::nullopt;
    if (target.bucket.empty()) {
        replyError(exchange, 400, "InvalidRequest", "The bucket name is missing");
        return std::nullopt;
    }
    // Tested in decoded form, so "%2e%2e" is seen as ".." and refused.
    if (!storage::isValidObjectName(target.name)) {
        replyError(exchange, 400, "InvalidKey", "Invalid key: " + target.name);
        return std::nullopt;
    }
    return route;
}

void StorageService::handle(const http::ExchangePtr &exchange, std::string_view path)
{
    refreshLimitIfStale(*exchange);
    const auto route = admit(*exchange, path);
    if (!route)
        return;
    using Kind = Route::Kind;
    const auto &[kind, target] = *route;
    const auto &request = exchange->request();
    const std::string &method = request.method;

    if (kind == Kind::Plain && method == "POST") {
        // Only the exact value "true" turns a POST into a replacement; "True" or "1" leaves it a
        // plain insert, which answers 409 for an existing name. PUT replaces whatever the header
        // says.
        const auto *upsert = request.header("x-upsert");
        return upload(exchange, target, upsert && *upsert == "true");
    }
    if (kind == Kind::Plain && method == "PUT")
        return upload(exchange, target, true);
    if ((kind == Kind::Plain || kind == Kind::Authenticated) && method == "GET")
        return authenticatedDownload(exchange, target);
    if (kind == Kind::Sign && method == "POST")
        return createSignedUrl(exchange, target);
    if (kind == Kind::Sign && method == "GET")
        return signedDownload(exchange, target);
    if (kind == Kind::Public && method == "GET")
        return publicDownload(exchange, target);
    // Reached by known paths with a method they do not take, such as POST under public/.
    replyError(*exchange, 404, "not_found", "Route " + method + ":" + request.path + " not found");
}

// One upload between its steps.
struct StorageService::Upload {
    http::ExchangePtr exchange;
    Target target;
    bool upsert = false;
    Caller uploader;
    std::filesystem::path received; // the body, in a temporary file of the store
    // Stays 0 until upload measures the received file; uploadHead does not set it.
    std::uint64_t size = 0;
    std::string contentType;
    std::string cacheControl;
    std::optional<std::string> userMetadata;
};

void StorageService::upload(const http::ExchangePtr &exchange, const Target &target, bool upsert)
{
    // The body is already in a temporary file of the store (bodyFile): the HTTP layer
    // removes it with the request unless the upload commits it.
    auto pending = uploadHead(exchange, target, upsert);
    if (!pending)
        return;
    if (pending->received.empty())
        return replyUnexpected(*exchange, "upload without a body file");
    // The overload with an error code reports a missing or unreadable file as a value instead of
    // throwing, so the client still gets an answer.
    std::error_code sizeError;
    pending->size = std::filesystem::file_size(pending->received, sizeError);
    if (sizeError)
        return replyUnexpected(*exchange, "cannot read the received body: " + sizeError.message());
    // The bucket's rules are read as the service: buckets are no business of the caller's policies.
    runFor(m_services, exchange,
           {kActAsService,
            {"select file_size_limit::text, coalesce(array_to_json(allowed_mime_types), '[]')::text "
             "from storage.buckets where id = $1",
             {target.bucket}}},
           [this, pending](db::Outcome outcome) {
               // On false the refusal has been sent, and dropping pending ends the upload before
               // anything enters the store.
               if (passesBucketRules(*pending, outcome))
                   commitAsUploader(pending);
           });
}

// Builds the Upload from headers and token alone, without opening the body, which is why
// refuseEarly can call it too. Null means the refusal has been sent.
std::shared_ptr<StorageService::Upload> StorageService::uploadHead(const http::ExchangePtr &exchange,
                                                                   const Target &target, bool upsert) const
{
    const auto &request = exchange->request();
    auto who = caller(*exchange);
    if (!who)
        return nullptr;
    auto upload =
        std::make_shared<Upload>(Upload{exchange, target, upsert, std::move(*who), request.bodyFile});

    const auto *typeHeader = request.header("content-type");
    upload->contentType = typeHeader ? *typeHeader : "application/octet-stream";
    if (upload->contentType.starts_with("multipart/form-data")) {
        replyError(*exchange, 415, "invalid_mime_type",
                   "multipart uploads are not supported by this server: send the file as the body");
        return nullptr;
    }
    const auto *cacheHeader = request.header("cache-control");
    upload->cacheControl = cacheHeader ? *cacheHeader : std::string(kDefaultCacheControl);
    if (const auto *metadata = request.header("x-metadata")) {
        std::string text = *metadata;
        // Maps the standard base64 alphabet to the URL one that the decoder takes: "ab+/" becomes
        // "ab-_".
        for (auto &c : text)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        const auto decoded = jwt::base64urlDecode(text);
        // Nested deeper than parseUntrusted allows is refused too, where hosted Storage reads on.
        const auto parsed = decoded ? parseUntrusted(*decoded) : std::nullopt;
        // Valid JSON is not enough: an array or a bare string is refused, as the metadata must be
        // an object.
        if (!parsed || !parsed->is_object()) {
            replyError(*exchange, 400, "InvalidRequest",
                       "x-metadata is not base64-encoded JSON nested at most " +
                           std::to_string(kMaxJsonDepth) + " levels deep");
            return nullptr;
        }
        upload->userMetadata = parsed->dump();
    }
    return upload;
}

bool StorageService::passesBucketRules(const Upload &upload, const db::Outcome &outcome) const
{
    auto &exchange = *upload.exchange;
    if (!succeeded(exchange, outcome))
        return false;
    // The last result is the bucket query's; the one before it belongs to the statement that sets
    // the role. No row means no such bucket.
    const auto &rows = outcome.results.back().rows;
    if (rows.empty()) {
        replyError(exchange, 404, "Bucket not found", "Bucket not found");
        return false;
    }
    // A null limit falls back to the global one. A size equal to the limit passes: with 1000, an
    // object of 1000 bytes is taken and one of 1001 refused.
    const std::uint64_t limit = rows[0][0] ? bytes(*rows[0][0]) : kGlobalSizeLimit;
    if (upload.size > limit) {
        replyError(exchange, 413, "Payload too large", "The object exceeded the maximum allowed size");
        return false;
    }
    std::vector<std::string> allowed;
    // A bucket without a list yields "[]", which leaves allowed empty, and mimeTypeAllowed then
    // accepts any well-formed type.
    for (const auto &type : json::parse(rows[0][1].value_or("[]")))
        if (type.is_string())
            allowed.push_back(type.get<std::string>());
    if (!storage::mimeTypeAllowed(upload.contentType, allowed)) {
        replyError(exchange, 415, "invalid_mime_type",
                   "mime type " + upload.contentType + " is not supported");
        return false;
    }
    return true;
}

// The object's row as the uploader; with `upsert`, the version it replaces comes first.
std::vector<db::Statement> StorageService::objectRow(const Upload &upload, const std::string &version)
{
    // finishUpload reads results by position, so the order matters: the role first, with upsert
    // the old version at index 1, and the insert last.
    std::vector<db::Statement> job{upload.uploader.actAs()};
    const auto &[bucket, name] = upload.target;
    // The lock holds an existing row until the transaction ends, so two replacements of one object
    // cannot both read the same old version and leave the other's file behind.
    if (upload.upsert)
        job.push_back({"select version from storage.objects where bucket_id = $1 and name = $2 for update",
                       {bucket, name}});
    std::string insert =
        "insert into storage.objects (bucket_id, name, owner, owner_id, version, metadata, "
        "user_metadata) values ($1, $2, $3::uuid, $4, $5, jsonb_build_object('eTag', $6::text, "
        "'size', $7::bigint, 'mimetype', $8::text, 'cacheControl', $9::text, 'lastModified', now(), "
        "'contentLength', $7::bigint, 'httpStatusCode', 200), $10::jsonb)";
    // On a conflict the existing row is updated and keeps its id, and "returning id" yields it
    // either way. "excluded" stands for the values the insert proposed.
    if (upload.upsert)
        insert += " on conflict (bucket_id, name) do update set owner = excluded.owner, owner_id = "
                  "excluded.owner_id, version = excluded.version, metadata = excluded.metadata, "
                  "user_metadata = excluded.user_metadata, updated_at = now(), last_accessed_at = now()";
    insert += " returning id";
    // The version also serves as the eTag, in the double quotes HTTP puts round an entity tag. An
    // absent owner or metadata is passed as an empty optional.
    job.push_back(
        {insert,
         {bucket, name, upload.uploader.owner, upload.uploader.ownerId, version, "\"" + version + "\"",
          std::to_string(upload.size), upload.contentType, upload.cacheControl, upload.userMetadata}});
    return job;
}

void StorageService::commitAsUploader(const std::shared_ptr<Upload> &upload)
{
    // Durable under its final name before the row that points at it commits: a stop in
    // between leaves a file without a row, never the reverse.
    std::string error;
    auto stored = m_store.commit(upload->received, error);
    if (!stored)
        return replyUnexpected(*upload->exchange, error);
    // The row as the uploader, so that storage.objects' row-level security decides.
    runFor(m_services, upload->exchange, objectRow(*upload, stored->version()),
           [this, upload, stored](db::Outcome written) { finishUpload(*upload, *stored, written); });
}

void StorageService::finishUpload(const Upload &upload, storage::NewVersion &stored,
                                  const db::Outcome &written)
{
    auto &exchange = *upload.exchange;
    if (written.failed) {
        // The commit may have happened: keep the file rather than risk a row without one;
        // the next start removes it if no row names it.
        stored.keep();
        return replyUnexpected(exchange, *written.failed);
    }
    // The row was refused, so stored is not kept and its file goes with the last holder.
    if (!succeeded(exchange, written))
        return;
    // Comes before the clean-up and the reply, so that nothing going wrong in them can take away a
    // file that a row now names.
    stored.keep();
    if (upload.upsert) {
        // Empty when the object is new. The old file goes only now that the new row is in place:
        // removed earlier, a failed job would leave the old row without its file. The comparison
        // guards the file just stored.
        const auto &previous = written.results[1].scalar();
        if (previous && *previous != stored.version())
            m_store.remove(*previous);
    }
    const auto &id = written.results.back().scalar();
    exchange.reply(
        http::Response::json(200, json{{"Id", id.value_or("")}, {"Key", upload.target.key()}}.dump()));
}

} // namespace vb
