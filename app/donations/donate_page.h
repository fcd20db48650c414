#pragma once
// The donation screen: the parish's QR code with its thanks; the profile only fills the drawer.

#include "screen_state.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class DonatePageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl qrSource READ qrSource CONSTANT)
public:
    explicit DonatePageState(QObject *parent = nullptr);

    // The picture the build made from the parish's donation text or its bank's picture; a picture
    // named by VELLMOOR_DONATION_QR_IMAGE at run time takes its place.
    static QUrl qrSource();

    Q_INVOKABLE void open();
};
