#pragma once
// The window's message bar: messages wait in a queue and are shown one after another, none lost.

#include <QObject>
#include <QQueue>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

class MessageBar : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString text READ text NOTIFY currentChanged)
    Q_PROPERTY(Kind kind READ kind NOTIFY currentChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY currentChanged)
    // A plain bar's confirmation that must not be missed: large bold text, centred.
    Q_PROPERTY(bool emphasised READ emphasised NOTIFY currentChanged)
    Q_PROPERTY(int displayTime READ displayTime WRITE setDisplayTime NOTIFY displayTimeChanged)
public:
    enum Kind { Floating, Plain };
    Q_ENUM(Kind)

    static MessageBar *instance();
    static MessageBar *create(QQmlEngine *, QJSEngine *);

    // `displayMs` above 0 keeps this message up for that long instead of the standard time
    // (unless VELLMOOR_MESSAGE_BAR_MS sets every message's time, as tests do).
    void show(const QString &text, Kind kind, bool emphasised = false, int displayMs = 0);
    // Closes the bar now (a click on it); the next message, if any, follows.
    Q_INVOKABLE void dismiss();

    QString text() const { return m_current.text; }
    Kind kind() const { return m_current.kind; }
    bool showing() const { return m_showing; }
    bool emphasised() const { return m_current.emphasised; }
    int displayTime() const { return m_displayMs; }
    void setDisplayTime(int milliseconds);

Q_SIGNALS:
    void currentChanged();
    void displayTimeChanged();

private:
    explicit MessageBar(QObject *parent = nullptr);
    void showNext();

    struct Message {
        QString text;
        Kind kind = Floating;
        bool emphasised = false;
        int displayMs = 0;
    };
    QQueue<Message> m_waiting;
    Message m_current;
    bool m_showing = false;
    QTimer m_timer;
    int m_displayMs;          // the standard time
    bool m_timeFixed = false; // by the environment
};

// How screens call the bar. The floating bar for errors and confirmations; queued on the window,
// so it outlives the screen.
void showErrorSnackBar(const QString &message);
// The toolkit's plain bar, which a few screens use instead; `largeBold` for a confirmation that must
// not be missed (large bold text, centred).
void showPlainSnackBar(const QString &message, bool largeBold = false);
// The plain bar for `displayMs` instead of the standard time.
void showPlainSnackBarFor(const QString &message, int displayMs);

// The fixed text of "some other error".
inline const QString kUnexpectedError = QStringLiteral("Unexpected error occurred!");
