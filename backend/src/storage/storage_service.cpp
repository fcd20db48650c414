#include "storage/storage_service.h"

#include "common/jwt.h"
#include "storage/object_rules.h"

#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vb {

using nlohmann::json;

namespace {

constexpr std::size_t kJsonBodyLimit = 1024 * 1024;
constexpr std::int64_t kLimitRefreshSeconds = 5;
constexpr std::string_view kDefaultCacheControl = "max-age=3600";

// Runs first in every job, so that the statements after it run as the caller and
// storage.objects' row-level security decides, as it does behind PostgREST.
const std::string kActAs = "select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)";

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
    std::cerr << "storage: " << exchange.request().method << ' ' << exchange.request().path
              << " failed: " << what << std::endl;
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

bool isUuid(const std::string &text)
{
    static const std::regex uuid(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
    return std::regex_match(text, uuid);
}

std::string newVersion()
{
    // A random (version 4) UUID from the system generator.
    const auto raw = jwt::base64urlDecode(jwt::randomToken(16)).value();
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        auto byte = static_cast<unsigned char>(raw[i]);
        if (i == 6)
            byte = (byte & 0x0F) | 0x40;
        if (i == 8)
            byte = (byte & 0x3F) | 0x80;
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
    return out;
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

bool syncPath(const std::filesystem::path &path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A file that is removed when the last holder lets go, unless it was kept.
class FileGuard
{
public:
    explicit FileGuard(std::filesystem::path path) : m_path(std::move(path)) {}
    ~FileGuard()
    {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    FileGuard(const FileGuard &) = delete;
    FileGuard &operator=(const FileGuard &) = delete;
    const std::filesystem::path &path() const { return m_path; }
    void keep() { m_path.clear(); }

private:
    std::filesystem::path m_path;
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

StorageService::StorageService(Services services, const auth::ApiKeyGate &keys, std::filesystem::path dataDir)
    : m_services(services), m_keys(keys), m_root(dataDir / "storage"), m_incoming(m_root / ".incoming"),
      m_objects(m_root / "objects")
{
}

void StorageService::prepare(const std::string &versionsJson, const std::string &largestLimit)
{
    std::filesystem::create_directories(m_incoming);
    std::filesystem::create_directories(m_objects);
    // Nothing in .incoming belongs to a row: the server that received it has stopped.
    for (const auto &entry : std::filesystem::directory_iterator(m_incoming))
        std::filesystem::remove_all(entry.path());

    // A stop between storing a version and committing its row leaves a file no row
    // names; the reverse cannot happen, so this is the only leftover to look for.
    std::set<std::string> versions;
    for (const auto &version : json::parse(versionsJson))
        if (version.is_string())
            versions.insert(version.get<std::string>());
    for (const auto &shard : std::filesystem::directory_iterator(m_objects)) {
        if (!shard.is_directory())
            continue;
        for (const auto &file : std::filesystem::directory_iterator(shard.path())) {
            const auto name = file.path().filename().string();
            if (isUuid(name) && !versions.contains(name))
                std::filesystem::remove(file.path());
        }
    }
    m_largestLimit = std::max<std::uint64_t>(kGlobalSizeLimit, bytes(largestLimit));
    m_limitCheckedAt = jwt::nowSeconds();
}

std::filesystem::path StorageService::objectFile(const std::string &version) const
{
    // `version` is always one of ours (a UUID), never client text.
    return m_objects / version.substr(0, 2) / version;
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
    return (m_incoming / jwt::randomToken(18)).string();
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
        if (isUuid(*result.ownerId))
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
    m_services.poolFor(exchange).run(
        {{kActAs, {"service_role", R"({"role":"service_role"})"}}, {kLargestLimitQuery, {}}},
        [this](db::Outcome outcome) {
            if (outcome.failed || outcome.firstError())
                return;
            if (const auto &value = outcome.results.back().scalar())
                m_largestLimit = std::max<std::uint64_t>(kGlobalSizeLimit, bytes(*value));
        });
}

void StorageService::handle(const http::ExchangePtr &exchange, std::string_view route)
{
    refreshLimitIfStale(*exchange);
    const auto &request = exchange->request();
    const std::string &method = request.method;

    enum class Kind { Plain, Sign, Authenticated, Public } kind = Kind::Plain;
    std::string_view rest = route;
    if (!rest.starts_with("/object/"))
        return replyError(*exchange, 404, "not_found", "Route " + method + ":" + request.path + " not found");
    rest.remove_prefix(std::string_view("/object/").size());
    for (const auto &[word, which] : {std::pair{std::string_view("sign/"), Kind::Sign},
                                      {"authenticated/", Kind::Authenticated},
                                      {"public/", Kind::Public}}) {
        if (rest.starts_with(word)) {
            kind = which;
            rest.remove_prefix(word.size());
            break;
        }
    }
    const auto slash = rest.find('/');
    Target target;
    target.bucket = http::percentDecode(rest.substr(0, slash), false);
    target.name = slash == std::string_view::npos ? "" : http::percentDecode(rest.substr(slash + 1), false);

    // Signed and public downloads carry their own proof; everything else needs the key.
    const bool keyless = method == "GET" && (kind == Kind::Sign || kind == Kind::Public);
    if (!keyless && !m_keys.admit(*exchange))
        return;
    if (target.bucket.empty())
        return replyError(*exchange, 400, "InvalidRequest", "The bucket name is missing");
    if (!storage::isValidObjectName(target.name))
        return replyError(*exchange, 400, "InvalidKey", "Invalid key: " + target.name);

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

void StorageService::upload(const http::ExchangePtr &exchange, const Target &target, bool upsert)
{
    const auto &request = exchange->request();
    auto received = std::make_shared<FileGuard>(request.bodyFile);
    if (request.bodyFile.empty())
        return replyUnexpected(*exchange, "upload without a body file");
    const auto who = caller(*exchange);
    if (!who)
        return;

    const auto *typeHeader = request.header("content-type");
    const std::string contentType = typeHeader ? *typeHeader : "application/octet-stream";
    if (contentType.starts_with("multipart/form-data"))
        return replyError(*exchange, 415, "invalid_mime_type",
                          "multipart uploads are not supported by this server: send the file as the body");
    const auto *cacheHeader = request.header("cache-control");
    const std::string cacheControl = cacheHeader ? *cacheHeader : std::string(kDefaultCacheControl);
    std::optional<std::string> userMetadata;
    if (const auto *metadata = request.header("x-metadata")) {
        std::string text = *metadata;
        for (auto &c : text)
            c = c == '+' ? '-' : c == '/' ? '_' : c;
        const auto decoded = jwt::base64urlDecode(text);
        const auto parsed = decoded ? json::parse(*decoded, nullptr, false) : json();
        if (!parsed.is_object())
            return replyError(*exchange, 400, "InvalidRequest", "x-metadata is not base64-encoded JSON");
        userMetadata = parsed.dump();
    }

    std::error_code sizeError;
    const auto size = std::filesystem::file_size(received->path(), sizeError);
    if (sizeError)
        return replyUnexpected(*exchange, "cannot read the received body: " + sizeError.message());

    // The bucket's rules first (as the service: buckets are no business of the caller's
    // policies), then the row as the caller.
    runFor(
        m_services, exchange,
        {{kActAs, {"service_role", R"({"role":"service_role"})"}},
         {"select file_size_limit::text, coalesce(array_to_json(allowed_mime_types), '[]')::text "
          "from storage.buckets where id = $1",
          {target.bucket}}},
        [this, exchange, target, upsert, who = *who, received, contentType, cacheControl, userMetadata,
         size](db::Outcome outcome) {
            if (!succeeded(*exchange, outcome))
                return;
            const auto &rows = outcome.results.back().rows;
            if (rows.empty())
                return replyError(*exchange, 404, "Bucket not found", "Bucket not found");
            const std::uint64_t limit = rows[0][0] ? bytes(*rows[0][0]) : kGlobalSizeLimit;
            if (size > limit)
                return replyError(*exchange, 413, "Payload too large",
                                  "The object exceeded the maximum allowed size");
            std::vector<std::string> allowed;
            for (const auto &type : json::parse(rows[0][1].value_or("[]")))
                if (type.is_string())
                    allowed.push_back(type.get<std::string>());
            if (!storage::mimeTypeAllowed(contentType, allowed))
                return replyError(*exchange, 415, "invalid_mime_type",
                                  "mime type " + contentType + " is not supported");

            // Durable under its final name before the row that points at it commits:
            // a stop in between leaves a file without a row, never the reverse.
            const std::string version = newVersion();
            const auto finalPath = objectFile(version);
            std::error_code ec;
            std::filesystem::create_directories(finalPath.parent_path(), ec);
            if (ec || !syncPath(received->path(), O_RDONLY) ||
                ::rename(received->path().c_str(), finalPath.c_str()) != 0)
                return replyUnexpected(*exchange, "cannot store the object: " + std::string(strerror(errno)));
            received->keep();
            auto stored = std::make_shared<FileGuard>(finalPath);
            if (!syncPath(finalPath.parent_path(), O_RDONLY | O_DIRECTORY) ||
                !syncPath(m_objects, O_RDONLY | O_DIRECTORY))
                return replyUnexpected(*exchange, "cannot sync the objects folder");

            std::vector<db::Statement> job{who.actAs()};
            if (upsert)
                job.push_back(
                    {"select version from storage.objects where bucket_id = $1 and name = $2 for update",
                     {target.bucket, target.name}});
            std::string insert =
                "insert into storage.objects (bucket_id, name, owner, owner_id, version, metadata, "
                "user_metadata) values ($1, $2, $3::uuid, $4, $5, jsonb_build_object('eTag', $6::text, "
                "'size', $7::bigint, 'mimetype', $8::text, 'cacheControl', $9::text, 'lastModified', now(), "
                "'contentLength', $7::bigint, 'httpStatusCode', 200), $10::jsonb)";
            if (upsert)
                insert +=
                    " on conflict (bucket_id, name) do update set owner = excluded.owner, owner_id = "
                    "excluded.owner_id, version = excluded.version, metadata = excluded.metadata, "
                    "user_metadata = excluded.user_metadata, updated_at = now(), last_accessed_at = now()";
            insert += " returning id";
            job.push_back(
                {insert,
                 {target.bucket, target.name, who.owner, who.ownerId, version, "\"" + version + "\"",
                  std::to_string(size), contentType, cacheControl, userMetadata}});

            runFor(m_services, exchange, std::move(job),
                   [this, exchange, target, upsert, stored, version](db::Outcome written) {
                       if (written.failed) {
                           // The commit may have happened: keep the file rather than risk a
                           // row without one; the next start removes it if no row names it.
                           stored->keep();
                           return replyUnexpected(*exchange, *written.failed);
                       }
                       if (!succeeded(*exchange, written))
                           return;
                       stored->keep();
                       if (upsert) {
                           const auto &previous = written.results[1].scalar();
                           if (previous && *previous != version && isUuid(*previous))
                               ::unlink(objectFile(*previous).c_str());
                       }
                       const auto &id = written.results.back().scalar();
                       exchange->reply(http::Response::json(
                           200, json{{"Id", id.value_or("")}, {"Key", target.key()}}.dump()));
                   });
        });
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
           {{kActAs, {"service_role", R"({"role":"service_role"})"}},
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
           {{kActAs, {"service_role", R"({"role":"service_role"})"}},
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
    if (rows.empty() || !rows[0][0] || !isUuid(*rows[0][0]))
        return replyNotFound(*exchange);
    const auto path = objectFile(*rows[0][0]);
    struct stat info {
    };
    if (::stat(path.c_str(), &info) != 0)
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
        response.bodyFile = http::FileSlice{path.string(), range->first, range->length};
    } else {
        response.bodyFile = http::FileSlice{path.string(), 0, size};
    }
    exchange->reply(std::move(response));
}

} // namespace vb
