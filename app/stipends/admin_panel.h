#pragma once
// The admin panel: the way from the funds screen to stipend administration, the funds update and
// the members.

#include "screen_state.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class AdminPanelState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit AdminPanelState(QObject *parent = nullptr);

    // getProfile; the buttons work whether or not it succeeds.
    Q_INVOKABLE void open();
    // The screens, opened on top of the panel.
    Q_INVOKABLE void openUsersStipend();
    Q_INVOKABLE void openUpdateFunds();
    Q_INVOKABLE void openMembers();
};
