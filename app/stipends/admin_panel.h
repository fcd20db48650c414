#pragma once
// The admin panel: the way from the funds screen to stipend administration and the funds update.

#include "profile_gate.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class AdminPanelState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
public:
    explicit AdminPanelState(QObject *parent = nullptr);
    ProfileGate *profile() const { return m_profile; }

    // getProfile; the buttons work whether or not it succeeds.
    Q_INVOKABLE void open();
    // The two screens, opened on top of the panel.
    Q_INVOKABLE void openUsersStipend();
    Q_INVOKABLE void openUpdateFunds();

private:
    ProfileGate *m_profile;
};
