/*
 * Draws an icon as a shape and then recolours it, with the name and colour both carried in the
 * image address that IconSource builds.
 */
#include "icon_provider.h"

#include <QColor>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

QUrl IconSource::url(const QString &name, const QColor &color)
{
    return QUrl(u"image://icon/"_s + name + u'/' + color.name(QColor::HexArgb));
}

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    // "home/#ff2196f3" splits into the name "home" and the colour "#ff2196f3", alpha first.
    const QString name = id.section(u'/', 0, 0);
    const QColor color(id.section(u'/', 1));
    const QSize target = requestedSize.isValid() ? requestedSize : QSize(48, 48);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Names are letters and underscores only, so an id cannot reach outside the icon folder.
    static const QRegularExpression plainName(u"^[a-z_]+$"_s);
    // A name that does not match leaves the image fully transparent, still at the asked size.
    if (plainName.match(name).hasMatch()) {
        QSvgRenderer renderer(u":/Vellmoor/assets/icons/"_s + name + u".svg"_s);
        QPainter painter(&image);
        renderer.render(&painter);
        // SourceIn keeps the alpha already drawn and replaces only the colour, so smooth edges
        // survive and the SVG's own colours do not matter.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color.isValid() ? color : QColor(Qt::black));
    }
    if (size)
        *size = image.size();
    return image;
}
