#pragma once
// Uploads to one bucket and signed addresses of its objects.

#include "http/http_request.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace Supabase {

class Client;

struct FileOptions {
    QString cacheControl = QStringLiteral("3600"); // seconds, sent as max-age
    bool upsert = false;
    QString contentType; // empty: from the path's extension, "application/octet-stream" if unknown
};

class StorageBucket
{
public:
    StorageBucket(Client *client, const QString &bucket);

    // Creates the object; an existing one is refused (StorageError "The resource already exists")
    // unless options.upsert. Returns the object's key "<bucket>/<path>". Never aborted once sent.
    QCoro::Task<QString> upload(const QString &path, const QByteArray &bytes,
                                const FileOptions &options = {}) const;
    // The full address that downloads the object without credentials for `expiresIn` seconds.
    QCoro::Task<QString> createSignedUrl(const QString &path, qint64 expiresIn) const;

    static QString contentTypeFor(const QString &path);
    // Throws StorageError: storage answers HTTP 400 for most refusals; the real status is the
    // body's "statusCode".
    static const HttpResponse &checked(const HttpResponse &response);

private:
    Client *m_client;
    QString m_bucket;
};

} // namespace Supabase
