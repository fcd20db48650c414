/*
 * Turns bucket operations into HTTP requests sent through the client. Each method builds its URL
 * from the encoded bucket and path, awaits the answer, lets checked() throw on an error status,
 * and then reads one field of the JSON body. The bucket may be destroyed while a request is under
 * way, so after the wait the methods use only their own locals.
 */
#include "storage/storage_bucket.h"

#include "client.h"
#include "errors.h"
#include "postgrest/query_encoding.h"

#include "json/json.h"
#include <QMimeDatabase>

using namespace Qt::StringLiterals;

namespace Supabase {

StorageBucket::StorageBucket(Client *client, const QString &bucket) : m_client(client), m_bucket(bucket) {}

QString StorageBucket::contentTypeFor(const QString &path)
{
    // By the name's extension only: the bytes are the user's and may claim anything.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // "photo.png" gives image/png; a name with an unknown extension, or none, gives the generic
    // binary type.
    return type.isDefault() ? u"application/octet-stream"_s : type.name();
}

// Returns the same response for any status below 400 and otherwise throws. An error body without a
// `message` is not treated as the storage service's own and becomes a NetworkError.
const HttpResponse &StorageBucket::checked(const HttpResponse &response)
{
    if (response.status < 400)
        return response;
    const QJsonObject body = Json::parseErrorBody(response.body);
    const QString message = body.value(u"message"_s).toString();
    if (message.isEmpty())
        throw NetworkError(u"The storage service answered HTTP %1."_s.arg(response.status));
    const QJsonValue statusCode = body.value(u"statusCode"_s);
    // The status in the body, sent as a string or a number, wins over the HTTP one: HTTP 400 with
    // statusCode "404" throws a StorageError with 404.
    const int status = statusCode.isString()   ? statusCode.toString().toInt()
                       : statusCode.isDouble() ? statusCode.toInt()
                                               : response.status;
    const QString code = body.value(u"code"_s).isString() ? body.value(u"code"_s).toString()
                                                          : body.value(u"error"_s).toString();
    throw StorageError(message, status, code);
}

QCoro::Task<QString> StorageBucket::upload(const QString &path, const QByteArray &bytes,
                                           const FileOptions &options) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_client->serviceUrl(u"/storage/v1/object/"_s + QueryEncoding::pathSegment(m_bucket) +
                                       u'/' + QueryEncoding::objectPath(path));
    request.isWrite = true;
    request.body = bytes;
    // The option holds only the seconds: "3600" is sent as max-age=3600.
    request.setHeader("cache-control", "max-age=" + options.cacheControl.toUtf8());
    // A type given by the caller wins over the one guessed from the path.
    request.setHeader("content-type",
                      (options.contentType.isEmpty() ? contentTypeFor(path) : options.contentType).toUtf8());
    request.setHeader("x-upsert", options.upsert ? "true" : "false");
    const HttpResponse response = co_await m_client->send(request);
    checked(response);
    co_return Json::parse(response.body).toObject().value(u"Key"_s).toString();
}

QCoro::Task<QString> StorageBucket::createSignedUrl(const QString &path, qint64 expiresIn) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = m_client->serviceUrl(u"/storage/v1/object/sign/"_s + QueryEncoding::pathSegment(m_bucket) +
                                       u'/' + QueryEncoding::objectPath(path));
    request.setHeader("Content-Type", "application/json");
    request.body = Json::serialize(QJsonObject{{u"expiresIn"_s, expiresIn}});
    // Taken before the request: a bucket made for one call (from(b).createSignedUrl(...)) may be
    // gone when the answer comes.
    QString base = m_client->url().toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    const HttpResponse response = co_await m_client->send(request);
    checked(response);
    const QString signedPath = Json::parse(response.body).toObject().value(u"signedURL"_s).toString();
    // Without this check an empty path would yield the bare storage address, which looks like a
    // valid result.
    if (signedPath.isEmpty())
        throw BadResponse(u"The storage service answered without a signed URL."_s);
    // signedPath is appended after "/storage/v1", so a base that kept its trailing slash would
    // produce "//storage/v1".
    while (base.endsWith(u'/'))
        base.chop(1);
    // As storage-js: the server's path is joined to the storage address, then encodeURI'd.
    co_return QueryEncoding::encodeUri(base + u"/storage/v1"_s + signedPath);
}

} // namespace Supabase
