#pragma once
// The app's single-colour SVG icons, drawn in any colour: "image://icon/<name>/<#rrggbb>".
// Tinting here rather than with a shader keeps icons right under the software renderer too.

#include <QColor>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class IconProvider : public QQuickImageProvider
{
public:
    IconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};

// The address of an icon in a colour, for QML. Made here rather than by joining text in a
// binding: Qt 6.4's compiled bindings can crash turning a colour into text while a page is made.
class IconSource : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE static QUrl url(const QString &name, const QColor &color);
};
