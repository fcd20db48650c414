/*
 * Joins the gate's loading flag and a count of work in flight into one busy flag, signalled only
 * when the joined value changes.
 */
#include "screen_state.h"

ScreenState::ScreenState(ProfileGate::FailureStyle failureStyle, QObject *parent)
    : QObject(parent), m_profile(new ProfileGate(this))
{
    m_profile->setFailureStyle(failureStyle);
    // While work is in flight the screen is busy anyway, so the gate's change alters nothing.
    connect(m_profile, &ProfileGate::isLoadingChanged, this, [this] {
        if (m_work == 0)
            Q_EMIT isLoadingChanged();
    });
}

void ScreenState::changeWork(int delta)
{
    const bool wasLoading = isLoading();
    m_work += delta;
    if (isLoading() != wasLoading)
        Q_EMIT isLoadingChanged();
}

ScreenState::Work::Work(ScreenState *screen) : m_screen(screen)
{
    screen->changeWork(+1);
}

void ScreenState::Work::end()
{
    if (m_screen)
        m_screen->changeWork(-1);
    // Cleared so that the destructor, which calls end() again, does not lower the count twice.
    m_screen = nullptr;
}
