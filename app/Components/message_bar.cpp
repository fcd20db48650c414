/*
 * Keeps one bar for C++ and QML alike and steps it through a first-in, first-out queue. show adds
 * a message and starts the bar if it is idle; after that the single-shot timer or dismiss moves it
 * on through showNext.
 */
#include "message_bar.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace {
// As long as a standard snack bar stays up.
constexpr int kDefaultDisplayMs = 4000;
} // namespace

MessageBar::MessageBar(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    // An unset or non-numeric variable reads as 0, so 0, a negative value or text gives 4000 ms,
    // while 500 gives half a second.
    m_timer.setInterval(qEnvironmentVariableIntValue("VELLMOOR_MESSAGE_BAR_MS") > 0
                            ? qEnvironmentVariableIntValue("VELLMOOR_MESSAGE_BAR_MS")
                            : kDefaultDisplayMs);
    connect(&m_timer, &QTimer::timeout, this, &MessageBar::showNext);
}

MessageBar *MessageBar::instance()
{
    static MessageBar *bar = new MessageBar;
    return bar;
}

MessageBar *MessageBar::create(QQmlEngine *, QJSEngine *)
{
    auto *bar = instance();
    // Without this the QML engine could delete the object that C++ callers still reach through
    // instance().
    QJSEngine::setObjectOwnership(bar, QJSEngine::CppOwnership);
    return bar;
}

void MessageBar::show(const QString &text, Kind kind)
{
    m_waiting.enqueue({text, kind});
    // With the bar idle, a first message shows at once; a second one sent straight after waits in
    // the queue until the first one's time is up.
    if (!m_showing)
        showNext();
}

void MessageBar::dismiss()
{
    if (m_showing) {
        // Keeps the closed message's timeout from firing later.
        m_timer.stop();
        showNext();
    }
}

void MessageBar::setDisplayTime(int milliseconds)
{
    if (milliseconds == m_timer.interval())
        return;
    m_timer.setInterval(milliseconds);
    Q_EMIT displayTimeChanged();
}

void MessageBar::showNext()
{
    if (m_waiting.isEmpty()) {
        // m_current keeps the last message, so showing() is what tells that the bar is idle.
        m_showing = false;
    } else {
        m_current = m_waiting.dequeue();
        m_showing = true;
        m_timer.start();
    }
    // Sent after the state is settled, because text, kind and showing all notify through this one
    // signal.
    Q_EMIT currentChanged();
}
