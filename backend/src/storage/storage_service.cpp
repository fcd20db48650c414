#include "storage/storage_service.h"

#include "common/jwt.h"
#include "common/log.h"
#include "storage/object_rules.h"

#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

namespace vb {

using nlohmann::json;

namespace {

constexpr std::size_t kJsonBodyLimit = std::size_t{1024} * 1024;
constexpr std::int64_t kLimitRefreshSeconds = 5;
constexpr std::string_view kDefaultCacheControl = "max-age=3600";

// Runs first in every job, so that the statements after it run as the caller and
// storage.objects' row-level security decides, as it does behind PostgREST.
const std::string kActAs = "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)";
const db::Statement kActAsService{kActAs, {"service_role", R"({"role":"service_role"})"}};

void replyError(http::Exchange &exchange, int status, std::string_view error, std::string_view message,
                int httpStatus = 400)
{
    // Hosted Storage answers 400 for every refusal and puts the real status in the body.
    exchange.reply(http::Response::json(
        httpStatus, json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}}.dump(
                        -1, ' ', false, json::error_handler_t::replace)));
}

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

// A bigint column's text; a negative limit (nonsense) allows nothing rather than everything.
std::uint64_t bytes(const std::string &text)
{
    return static_cast<std::uint64_t>(std::max<long long>(0, std::stoll(text)));
}

std::string percentEncode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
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
        if (!m_answer)
            m_answer = std::move(response);
    }
    bool clientGone() const override { return false; }
    int loopIndex() const override { return 0; }
    void acceptWebSocket(std::shared_ptr<http::WebSocketHandler>) override {}
    std::optional<http::Response> answer() { return std::move(m_answer); }

private:
    const http::Request &m_head;
    std::optional<http::Response> m_answer;
};

} // namespace

struct StorageService::Caller {
    auth::Caller caller;
    std::optional<std::string> owner; // the user's id, when the caller is a user
    std::optional<std::string> ownerId;

    db::Statement actAs() const
    {
        return {kActAs, {std::string(auth::roleName(caller.role)), caller.claimsJson}};
    }
};

struct StorageService::Target {
    std::string bucket;
    std::string name;
    std::string key() const { return bucket + "/" + name; }
};

// What a request's path asks for.
struct StorageService::Route {
    enum class Kind { Plain, Sign, Authenticated, Public } kind = Kind::Plain;
    Target target;
};

StorageService::StorageService(Services services, const auth::ApiKeyGate &keys, std::filesystem::path dataDir)
    : m_services(services), m_keys(keys), m_store(dataDir / "storage")
{
}

void StorageService::prepare(const std::string &versionsJson, const std::string &largestLimit)
{
    std::set<std::string> versions;
    for (const auto &version : json::parse(versionsJson))
        if (version.is_string())
            versions.insert(version.get<std::string>());
    m_store.prepare(versions);
    m_largestLimit = std::max<std::uint64_t>(kGlobalSizeLimit, bytes(largestLimit));
    m_limitCheckedAt = jwt::nowSeconds();
}

namespace {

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
    return isUpload(head) ? static_cast<std::size_t>(m_largestLimit.load()) : kJsonBodyLimit;
}

std::optional<std::string> StorageService::bodyFile(const http::Request &head) const
{
    if (!isUpload(head))
        return std::nullopt;
    return m_store.newTemporaryFile().string();
}

std::optional<http::Response> StorageService::refuseEarly(const http::Request &head) const
{
    if (!isUpload(head))
        return std::nullopt;
    const auto exchange = std::make_shared<HeadOnly>(head);
    const auto admitted = admit(*exchange, std::string_view(head.path).substr(kPrefix.size()));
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
    case auth::CallerStatus::NoHeader:
    case auth::CallerStatus::Verified:
        break;
    }
    Caller result{std::move(checked.caller), {}, {}};
    const auto claims = json::parse(result.caller.claimsJson);
    if (const auto sub = claims.find("sub"); sub != claims.end() && sub->is_string()) {
        result.ownerId = sub->get<std::string>();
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
    if (now - checked < kLimitRefreshSeconds || !m_limitCheckedAt.compare_exchange_strong(checked, now))
        return;
    m_services.poolFor(exchange).run({kActAsService, {kLargestLimitQuery, {}}}, [this](db::Outcome outcome) {
        if (outcome.failed || outcome.firstError())
            return;
        if (const auto &value = outcome.results.back().scalar())
            m_largestLimit = std::max<std::uint64_t>(kGlobalSizeLimit, bytes(*value));
    });
}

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
    target.bucket = http::percentDecode(rest.substr(0, slash), false);
    target.name = slash == std::string_view::npos ? "" : http::percentDecode(rest.substr(slash + 1), false);

    // Signed and public downloads carry their own proof; everything else needs the key.
    const bool keyless = method == "GET" && (route.kind == Kind::Sign || route.kind == Kind::Public);
    if (!keyless && !m_keys.admit(exchange))
        return std::nullopt;
    if (target.bucket.empty()) {
        replyError(exchange, 400, "InvalidRequest", "The bucket name is missing");
        return std::nullopt;
    }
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
    replyError(*exchange, 404, "not_found", "Route " + method + ":" + request.path + " not found");
}

// One upload between its steps.
struct StorageService::Upload {
    http::ExchangePtr exchange;
    Target target;
    bool upsert = false;
    Caller uploader;
    std::filesystem::path received; // the body, in a temporary file of the store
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
               if (passesBucketRules(*pending, outcome))
                   commitAsUploader(pending);
           });
}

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
        for (auto &c : text)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        const auto decoded = jwt::base64urlDecode(text);
        const auto parsed = decoded ? json::parse(*decoded, nullptr, false) : json();
        if (!parsed.is_object()) {
            replyError(*exchange, 400, "InvalidRequest", "x-metadata is not base64-encoded JSON");
            return nullptr;
        }
        upload->userMetadata = parsed.dump();
    }
    return upload;
}

bool StorageService::passesBucketRules(const Upload &upload, const db::Outcome &outcome) const
{
    auto &exchange = *upload.exchange;
    if (!succeeded(exchange, outcome))
        return false;
    const auto &rows = outcome.results.back().rows;
    if (rows.empty()) {
        replyError(exchange, 404, "Bucket not found", "Bucket not found");
        return false;
    }
    const std::uint64_t limit = rows[0][0] ? bytes(*rows[0][0]) : kGlobalSizeLimit;
    if (upload.size > limit) {
        replyError(exchange, 413, "Payload too large", "The object exceeded the maximum allowed size");
        return false;
    }
    std::vector<std::string> allowed;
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
    std::vector<db::Statement> job{upload.uploader.actAs()};
    const auto &[bucket, name] = upload.target;
    if (upload.upsert)
        job.push_back({"select version from storage.objects where bucket_id = $1 and name = $2 for update",
                       {bucket, name}});
    std::string insert =
        "insert into storage.objects (bucket_id, name, owner, owner_id, version, metadata, "
        "user_metadata) values ($1, $2, $3::uuid, $4, $5, jsonb_build_object('eTag', $6::text, "
        "'size', $7::bigint, 'mimetype', $8::text, 'cacheControl', $9::text, 'lastModified', now(), "
        "'contentLength', $7::bigint, 'httpStatusCode', 200), $10::jsonb)";
    if (upload.upsert)
        insert += " on conflict (bucket_id, name) do update set owner = excluded.owner, owner_id = "
                  "excluded.owner_id, version = excluded.version, metadata = excluded.metadata, "
                  "user_metadata = excluded.user_metadata, updated_at = now(), last_accessed_at = now()";
    insert += " returning id";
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
    if (!succeeded(exchange, written))
        return;
    stored.keep();
    if (upload.upsert) {
        const auto &previous = written.results[1].scalar();
        if (previous && *previous != stored.version())
            m_store.remove(*previous);
    }
    const auto &id = written.results.back().scalar();
    exchange.reply(
        http::Response::json(200, json{{"Id", id.value_or("")}, {"Key", upload.target.key()}}.dump()));
}

void StorageService::createSignedUrl(const http::ExchangePtr &exchange, const Target &target)
{
    const auto body = json::parse(exchange->request().body, nullptr, false);
    const auto expiresIn = body.is_object() ? body.value("expiresIn", json()) : json();
    if (!expiresIn.is_number() || expiresIn.get<double>() < 1 || expiresIn.get<double>() > 1e10)
        return replyError(*exchange, 400, "InvalidRequest", "body/expiresIn must be a number >= 1");
    const auto who = caller(*exchange);
    if (!who)
        return;
    const auto seconds = static_cast<std::int64_t>(expiresIn.get<double>());
    // Signing needs the right to read the object, as the caller.
    runFor(
        m_services, exchange,
        {who->actAs(),
         {"select id from storage.objects where bucket_id = $1 and name = $2", {target.bucket, target.name}}},
        [this, exchange, target, seconds](db::Outcome outcome) {
            if (!succeeded(*exchange, outcome))
                return;
            if (outcome.results.back().rows.empty())
                return replyNotFound(*exchange);
            const auto now = jwt::nowSeconds();
            const auto token = jwt::sign(json{{"url", target.key()}, {"iat", now}, {"exp", now + seconds}},
                                         m_services.project.jwtSecret);
            exchange->reply(http::Response::json(
                200, json{{"signedURL", "/object/sign/" + target.key() + "?token=" + token}}.dump()));
        });
}

void StorageService::signedDownload(const http::ExchangePtr &exchange, const Target &target)
{
    const auto token = exchange->request().queryParam("token");
    if (!token || token->empty())
        return replyError(*exchange, 400, "InvalidRequest",
                          "querystring must have required property 'token'");
    const auto verified = jwt::verify(*token, m_services.project.jwtSecret, jwt::nowSeconds());
    if (verified.failure != jwt::Failure::None)
        return replyError(*exchange, 400, "InvalidJWT", jwtFailureText(verified.failure));
    const auto claims = json::parse(verified.claimsJson);
    const auto url = claims.find("url");
    if (url == claims.end() || !url->is_string() || url->get<std::string>() != target.key())
        return replyError(*exchange, 400, "InvalidSignature", "The url do not match the signature");
    // The token is the permission: read as the service, past the policies.
    runFor(m_services, exchange,
           {kActAsService,
            {"select version, metadata::text from storage.objects where bucket_id = $1 and name = $2",
             {target.bucket, target.name}}},
           [this, exchange, target](db::Outcome outcome) { serveRow(exchange, outcome, target); });
}

void StorageService::authenticatedDownload(const http::ExchangePtr &exchange, const Target &target)
{
    const auto who = caller(*exchange);
    if (!who)
        return;
    runFor(m_services, exchange,
           {who->actAs(),
            {"select version, metadata::text from storage.objects where bucket_id = $1 and name = $2",
             {target.bucket, target.name}}},
           [this, exchange, target](db::Outcome outcome) { serveRow(exchange, outcome, target); });
}

void StorageService::publicDownload(const http::ExchangePtr &exchange, const Target &target)
{
    runFor(m_services, exchange,
           {kActAsService,
            {"select o.version, o.metadata::text from storage.objects o join storage.buckets b on b.id = "
             "o.bucket_id "
             "where b.public and o.bucket_id = $1 and o.name = $2",
             {target.bucket, target.name}}},
           [this, exchange, target](db::Outcome outcome) { serveRow(exchange, outcome, target); });
}

void StorageService::serveRow(const http::ExchangePtr &exchange, const db::Outcome &outcome,
                              const Target &target)
{
    if (!succeeded(*exchange, outcome))
        return;
    const auto &rows = outcome.results.back().rows;
    const auto path = rows.empty() || !rows[0][0] ? std::nullopt : m_store.file(*rows[0][0]);
    if (!path)
        return replyNotFound(*exchange);
    struct stat info {
    };
    if (::stat(path->c_str(), &info) != 0)
        return replyNotFound(*exchange);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const auto metadata = json::parse(rows[0][1].value_or("{}"), nullptr, false);
    const auto text = [&](const char *key, std::string_view fallback) {
        return metadata.is_object() && metadata.value(key, json()).is_string()
                   ? metadata[key].get<std::string>()
                   : std::string(fallback);
    };
    const auto &request = exchange->request();

    http::Response response;
    response.with("content-type", text("mimetype", "application/octet-stream"))
        .with("cache-control", text("cacheControl", kDefaultCacheControl))
        .with("etag", text("eTag", "\"" + *rows[0][0] + "\""))
        .with("accept-ranges", "bytes");
    if (const auto download = request.queryParam("download")) {
        const std::string filename =
            download->empty() ? target.name.substr(target.name.rfind('/') + 1) : *download;
        response.with("content-disposition", "attachment; filename*=UTF-8''" + percentEncode(filename));
    }
    if (const auto *match = request.header("if-none-match"); match && *match == text("eTag", "")) {
        response.status = 304;
        return exchange->reply(std::move(response));
    }
    std::optional<storage::ByteRange> range;
    if (const auto *header = request.header("range"))
        range = storage::parseRange(*header, size);
    if (range && range->length == 0) {
        response.status = 416;
        response.with("content-range", "bytes */" + std::to_string(size));
        return exchange->reply(std::move(response));
    }
    if (range) {
        response.status = 206;
        response.with("content-range", "bytes " + std::to_string(range->first) + "-" +
                                           std::to_string(range->first + range->length - 1) + "/" +
                                           std::to_string(size));
        response.bodyFile = http::FileSlice{path->string(), range->first, range->length};
    } else {
        response.bodyFile = http::FileSlice{path->string(), 0, size};
    }
    exchange->reply(std::move(response));
}

} // namespace vb
