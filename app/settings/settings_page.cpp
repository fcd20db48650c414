/*
 * Tells whether the server in use came from the environment, and starts the shared profile load on
 * opening.
 */
#include "settings_page.h"

#include "server_settings.h"

SettingsPageState::SettingsPageState(QObject *parent) : ScreenState(ProfileGate::ConsoleOnly, parent) {}

bool SettingsPageState::serverFromEnvironment() const
{
    return ServerSettings::instance()->source() == ServerSettings::Environment;
}

void SettingsPageState::open()
{
    profile()->load();
}
