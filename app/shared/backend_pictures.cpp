/*
 * Accepts a picture address only when its scheme, host, port and path lead into the backend's
 * storage.
 */
#include "backend_pictures.h"

#include "backend_client.h"
#include "client.h"

#include <QUrl>

using namespace Qt::StringLiterals;

bool BackendPictures::isBackendPicture(const QString &address)
{
    if (!hasClient())
        return false;
    const QUrl picture(address, QUrl::StrictMode);
    const QUrl backend = client().url();
    QString base = backend.path();
    // A backend path of "/api/" becomes "/api", so the prefix compared is
    // "/api/storage/v1/object/".
    while (base.endsWith(u'/'))
        base.chop(1);
    // Decoded before the segment tests, so "%2e%2e" is seen as "..".
    const QString path = picture.path(QUrl::FullyDecoded);
    const QStringList segments = path.split(u'/');
    return picture.isValid() && (picture.scheme() == u"https"_s || picture.scheme() == u"http"_s) &&
           picture.scheme() == backend.scheme() && picture.host() == backend.host() &&
           picture.port(-1) == backend.port(-1) && picture.userInfo().isEmpty() &&
           path.startsWith(base + u"/storage/v1/object/"_s) && !segments.contains(u".."_s) &&
           !segments.contains(u"."_s) && !path.contains(u'\\');
}
