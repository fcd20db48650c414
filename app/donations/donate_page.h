#pragma once
// The donation screen: the parish's QR code with its thanks; the profile only fills the drawer.

#include "profile_gate.h"

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class DonatePageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
    Q_PROPERTY(QUrl qrSource READ qrSource CONSTANT)
public:
    explicit DonatePageState(QObject *parent = nullptr);
    ProfileGate *profile() const { return m_profile; }

    // The picture the build made from the parish's donation text or its bank's picture; a picture
    // named by VELLMOOR_DONATION_QR_IMAGE at run time takes its place.
    static QUrl qrSource();

    Q_INVOKABLE void open();

private:
    ProfileGate *m_profile;
};
