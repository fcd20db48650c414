#pragma once
// The app's single-colour SVG icons, drawn in any colour: "image://icon/<name>/<#rrggbb>".
// Tinting here rather than with a shader keeps icons right under the software renderer too.

#include <QQuickImageProvider>

class IconProvider : public QQuickImageProvider
{
public:
    IconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
