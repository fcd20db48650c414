// Signed URLs and reading an object's bytes (as the caller, by a signed URL's token, from a
// public bucket), with ranges and conditional requests. Apart from routing and uploads
// (storage_service.cpp): these only read, and share with the upload's steps nothing but who
// asks and the ways of answering (service_parts.h).
#include "common/json_input.h"
#include "common/jwt.h"
#include "storage/object_rules.h"
#include "storage/service_parts.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace vb {

using nlohmann::json;
using storage::jwtFailureText;
using storage::kActAsService;
using storage::kDefaultCacheControl;
using storage::replyError;
using storage::replyNotFound;
using storage::succeeded;

namespace {

// Keeps ASCII letters, digits and - . _ ~ and turns each other byte into % and two hex digits. It
// works on bytes, not characters, so a UTF-8 "é" (C3 A9) becomes "%C3%A9", the form that
// filename*=UTF-8'' takes.
std::string percentEncode(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char is undefined for isalnum, and c >> 4 would index
    // before the start of hex.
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

} // namespace

// Issues a token whose "url" claim is the object's key; signedDownload later compares that claim
// with the object asked for. Nothing is stored, so the token's signature and expiry carry the
// whole grant.
void StorageService::createSignedUrl(const http::ExchangePtr &exchange, const Target &target)
{
    // Nested deeper than parseUntrusted allows is refused, where hosted Storage reads on.
    const auto body = parseUntrusted(exchange->request().body);
    if (!body)
        return replyError(*exchange, 400, "InvalidRequest",
                          "the body is not JSON nested at most " + std::to_string(kMaxJsonDepth) +
                              " levels deep");
    const auto found = body->find("expiresIn"); // end() unless an object with the key
    // A missing or non-numeric expiresIn becomes 0, which the range check below refuses.
    const double expiresIn = found != body->end() && found->is_number() ? found->get<double>() : 0;
    // The upper bound keeps both the cast to int64 and now + seconds far from overflow. Fractions
    // pass and are cut off by the cast: 90.7 gives 90 seconds.
    if (expiresIn < 1 || expiresIn > 1e10)
        return replyError(*exchange, 400, "InvalidRequest", "body/expiresIn must be a number >= 1");
    const auto who = caller(*exchange);
    if (!who)
        return;
    const auto seconds = static_cast<std::int64_t>(expiresIn);
    // Signing needs the right to read the object, as the caller.
    runFor(
        m_services, exchange,
        {who->actAs(),
         {"select id from storage.objects where bucket_id = $1 and name = $2", {target.bucket, target.name}}},
        [this, exchange, target, seconds](db::Outcome outcome) {
            if (!succeeded(*exchange, outcome))
                return;
            // No row means that the object does not exist or that the caller may not read it; both
            // get the same answer.
            if (outcome.results.back().rows.empty())
                return replyNotFound(*exchange);
            const auto now = jwt::nowSeconds();
            const auto token = jwt::sign(json{{"url", target.key()}, {"iat", now}, {"exp", now + seconds}},
                                         m_services.project.jwtSecret);
            exchange->reply(http::Response::json(
                200, json{{"signedURL", "/object/sign/" + target.key() + "?token=" + token}}.dump()));
        });
}

// Checks the token's signature and expiry first, then that it was issued for this very object, and
// only then reads the row.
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
    // A valid signature is not enough: a token for another object, or one signed with the same
    // secret but without a "url" string, stops here. For claims that are not an object, find also
    // gives end().
    if (url == claims.end() || !url->is_string() || url->get<std::string>() != target.key())
        return replyError(*exchange, 400, "InvalidSignature", "The url do not match the signature");
    // The token is the permission: read as the service, past the policies.
    runFor(m_services, exchange,
           {kActAsService,
            {"select version, metadata::text from storage.objects where bucket_id = $1 and name = $2",
             {target.bucket, target.name}}},
           [this, exchange, target](db::Outcome outcome) { serveRow(exchange, outcome, target); });
}

// Runs the same query as signedDownload, but as the caller, so a row the policies hide comes back
// as no row and serveRow answers not found.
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

// Asks for no caller. The join on b.public is what limits this read, since it runs as the service;
// without it, objects in private buckets would be served to anyone.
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

// The common end of the three downloads. It relies on their queries selecting the version first
// and the metadata second.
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
    // The size comes from the file itself, not from the metadata, so ranges are measured against
    // the bytes on disk. A row whose file is gone is answered as not found.
    if (::stat(path->c_str(), &info) != 0)
        return replyNotFound(*exchange);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Parsing without exceptions: malformed metadata gives a discarded value, which is not an
    // object, so every text() below uses its fallback.
    const auto metadata = json::parse(rows[0][1].value_or("{}"), nullptr, false);
    // The is_object test must come first, as value() throws on anything else. A missing or
    // non-string entry also yields the fallback.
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
        // For an empty ?download, the last path segment: "a/b/c.pdf" gives "c.pdf". Without a
        // slash, rfind returns npos, and npos + 1 wraps to 0, which keeps the whole name.
        const std::string filename =
            download->empty() ? target.name.substr(target.name.rfind('/') + 1) : *download;
        response.with("content-disposition", "attachment; filename*=UTF-8''" + percentEncode(filename));
    }
    // Decided before the range, so a match sends 304 even when a range is asked for. The
    // comparison is of the whole header value, so a list of tags does not match.
    if (const auto *match = request.header("if-none-match"); match && *match == text("eTag", "")) {
        response.status = 304;
        return exchange->reply(std::move(response));
    }
    std::optional<storage::ByteRange> range;
    if (const auto *header = request.header("range"))
        range = storage::parseRange(*header, size);
    // Must stay ahead of the 206 branch, where first + length - 1 would fall before first for a
    // zero length.
    if (range && range->length == 0) {
        response.status = 416;
        response.with("content-range", "bytes */" + std::to_string(size));
        return exchange->reply(std::move(response));
    }
    if (range) {
        response.status = 206;
        // The last position is inclusive: first 100 and length 50 of a 1000-byte file give "bytes
        // 100-149/1000".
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
