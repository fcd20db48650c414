#pragma once
// The network access of every QML engine: pictures come through a disk cache in the application's
// cache folder, so a signed URL (valid for years) is downloaded once, not on every showing, and
// from the parish server over its pinned key when it has one, as the client's requests are.

#include <QQmlNetworkAccessManagerFactory>
#include <QString>
#include <QUrl>

class PictureCacheFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // Called from the engine's loader threads as well as the GUI thread: it keeps no state.
    QNetworkAccessManager *create(QObject *parent) override;

    // The server whose key is pinned, for every engine's requests from now on.
    static void setPinnedServer(const QUrl &serverUrl, const QString &tlsPin);

    // The folder of the cached pictures.
    static QString cacheFolder();
    static constexpr qint64 kMaxCacheBytes = 512LL * 1024 * 1024;
};
