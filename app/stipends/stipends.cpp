#include "stipends.h"

#include "money.h"
#include "parish_data.h"

using namespace Qt::StringLiterals;

StipendsState::StipendsState(QObject *parent)
    : ScreenState(ProfileGate::ConsoleOnly, parent), m_stipend(new TextHolder(this))
{
    // Only what the screen shows; a failed read is not the member's concern, so it stays on the
    // console and the screen keeps its placeholders: the peso sign alone until the balance comes.
    profile()->setColumns({Column::fullName, Column::stipends, Column::avatarUrl});
    m_stipend->setText(u"₱"_s);
    profile()->readWholeNumberColumn(Column::stipends, m_stipend, [](std::optional<qint64> balance) {
        return pesoText(balance, PesoStyle::Plain);
    });
}

void StipendsState::open()
{
    profile()->load();
}
