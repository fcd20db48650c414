#include "stipends.h"

using namespace Qt::StringLiterals;

StipendsState::StipendsState(QObject *parent)
    : ScreenState(ProfileGate::ConsoleOnly, parent), m_stipend(new TextHolder(this))
{
    // Only what the screen shows; a failed read is not the member's concern, so it stays on the
    // console and the screen keeps its placeholders.
    profile()->setColumns(u"full_name, stipends, avatar_url"_s);
    profile()->readWholeNumberColumn(u"stipends"_s, m_stipend, u"0.00"_s);
}

void StipendsState::open()
{
    profile()->load();
}
