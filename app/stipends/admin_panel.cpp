/*
 * Starts the profile load when the panel opens and puts three screens on top of it, two by screen
 * name and the members by route name.
 */
#include "admin_panel.h"

#include "navigator.h"

using namespace Qt::StringLiterals;

AdminPanelState::AdminPanelState(QObject *parent) : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent)
{
}

void AdminPanelState::open()
{
    profile()->load();
}

void AdminPanelState::openUsersStipend()
{
    Navigator::instance()->push(u"AdminStipend"_s);
}

void AdminPanelState::openUpdateFunds()
{
    Navigator::instance()->push(u"UpdateFunds"_s);
}

void AdminPanelState::openMembers()
{
    Navigator::instance()->pushNamed(u"/members"_s);
}
