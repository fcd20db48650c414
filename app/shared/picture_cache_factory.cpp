#include "picture_cache_factory.h"

#include "http/tls_pin.h"

#include <QMutex>
#include <QNetworkDiskCache>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

// Read from the engines' loader threads, set on the GUI thread.
QMutex pinnedServerLock;
Supabase::TlsPin pinnedServer;

Supabase::TlsPin currentPin()
{
    const QMutexLocker locked(&pinnedServerLock);
    return pinnedServer;
}

} // namespace

void PictureCacheFactory::setPinnedServer(const QUrl &serverUrl, const QString &tlsPin)
{
    const QMutexLocker locked(&pinnedServerLock);
    pinnedServer = Supabase::TlsPin::forServer(serverUrl, tlsPin);
}

QNetworkAccessManager *PictureCacheFactory::create(QObject *parent)
{
    auto *manager = new Supabase::PinnedNetworkAccessManager(currentPin, parent);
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
