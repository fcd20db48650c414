#pragma once
// Which picture addresses the app loads: only those into the configured backend's storage service.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class BackendPictures : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    // Whether `address` points into the backend's storage; false before start-up made the client.
    Q_INVOKABLE static bool isBackendPicture(const QString &address);
};
