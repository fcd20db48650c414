#include "home_page.h"

HomePageState::HomePageState(QObject *parent) : QObject(parent), m_profile(new ProfileGate(this)) {}

void HomePageState::open()
{
    m_profile->load();
}
