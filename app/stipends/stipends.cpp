#include "stipends.h"

using namespace Qt::StringLiterals;

StipendsState::StipendsState(QObject *parent)
    : QObject(parent), m_profile(new ProfileGate(this)), m_stipend(new TextHolder(this))
{
    // Only what the screen shows; a failed read is not the member's concern, so it stays on the
    // console and the screen keeps its placeholders.
    m_profile->setColumns(u"full_name, stipends, avatar_url"_s);
    m_profile->readWholeNumberColumn(u"stipends"_s, m_stipend, u"0.00"_s);
    m_profile->setFailureStyle(ProfileGate::ConsoleOnly);
}

void StipendsState::open()
{
    m_profile->load();
}
