#pragma once
// The network access of every QML engine: pictures come through a disk cache in the application's
// cache folder, so a signed URL (valid for years) is downloaded once, not on every showing.

#include <QQmlNetworkAccessManagerFactory>
#include <QString>

class PictureCacheFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // Called from the engine's loader threads as well as the GUI thread: it keeps no state.
    QNetworkAccessManager *create(QObject *parent) override;

    // The folder of the cached pictures.
    static QString cacheFolder();
    static constexpr qint64 kMaxCacheBytes = 512LL * 1024 * 1024;
};
