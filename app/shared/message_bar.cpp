/*
 * Shows messages one at a time from a first-in, first-out queue held by a single shared object.
 * show() starts a message only when the bar is idle; after that showNext() runs on each timeout or
 * dismissal until the queue is empty.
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
    m_timeFixed = qEnvironmentVariableIntValue("VELLMOOR_MESSAGE_BAR_MS") > 0;
    m_displayMs = m_timeFixed ? qEnvironmentVariableIntValue("VELLMOOR_MESSAGE_BAR_MS") : kDefaultDisplayMs;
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

void MessageBar::show(const QString &text, Kind kind, bool emphasised, int displayMs)
{
    m_waiting.enqueue({text, kind, emphasised, displayMs});
    if (!m_showing)
        showNext();
}

void MessageBar::dismiss()
{
    if (m_showing) {
        // If nothing is waiting, showNext() starts no timer, and the old one would still fire on
        // an idle bar.
        m_timer.stop();
        showNext();
    }
}

void MessageBar::setDisplayTime(int milliseconds)
{
    if (milliseconds == m_displayMs)
        return;
    // A message already up keeps the time its timer was started with.
    m_displayMs = milliseconds;
    Q_EMIT displayTimeChanged();
}

void MessageBar::showNext()
{
    if (m_waiting.isEmpty()) {
        m_showing = false;
    } else {
        m_current = m_waiting.dequeue();
        m_showing = true;
        // With the standard 4000, a message asking for 9000 stays 9000 ms and one asking for 0
        // stays 4000.
        m_timer.start(m_current.displayMs > 0 && !m_timeFixed ? m_current.displayMs : displayTime());
    }
    // Also emitted between two messages, when showing stays true but the text may differ.
    Q_EMIT currentChanged();
}

void showErrorSnackBar(const QString &message)
{
    MessageBar::instance()->show(message, MessageBar::Floating);
}

void showPlainSnackBar(const QString &message, bool largeBold)
{
    MessageBar::instance()->show(message, MessageBar::Plain, largeBold);
}

void showPlainSnackBarFor(const QString &message, int displayMs)
{
    MessageBar::instance()->show(message, MessageBar::Plain, false, displayMs);
}
