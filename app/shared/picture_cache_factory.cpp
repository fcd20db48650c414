#include "picture_cache_factory.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

QNetworkAccessManager *PictureCacheFactory::create(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    // A picture address is checked before it is loaded; a redirect must not lead elsewhere.
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(cacheFolder());
    cache->setMaximumCacheSize(kMaxCacheBytes);
    manager->setCache(cache);
    return manager;
}

QString PictureCacheFactory::cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/pictures"_s;
}
