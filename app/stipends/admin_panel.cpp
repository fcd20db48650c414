#include "admin_panel.h"

#include "navigator.h"

using namespace Qt::StringLiterals;

AdminPanelState::AdminPanelState(QObject *parent) : QObject(parent), m_profile(new ProfileGate(this)) {}

void AdminPanelState::open()
{
    m_profile->load();
}

void AdminPanelState::openUsersStipend()
{
    Navigator::instance()->push(u"AdminStipend"_s);
}

void AdminPanelState::openUpdateFunds()
{
    Navigator::instance()->push(u"UpdateFunds"_s);
}
