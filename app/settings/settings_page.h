#pragma once
// The settings screen: which server the app is connected to, and the way to another one.

#include "screen_state.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class SettingsPageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    // Set by environment variables, which override whatever is chosen here.
    Q_PROPERTY(bool serverFromEnvironment READ serverFromEnvironment CONSTANT)
public:
    explicit SettingsPageState(QObject *parent = nullptr);

    bool serverFromEnvironment() const;
    // Loads the profile for the drawers; returns at once.
    Q_INVOKABLE void open();
};
