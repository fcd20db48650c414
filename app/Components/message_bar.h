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
    Q_PROPERTY(int displayTime READ displayTime WRITE setDisplayTime NOTIFY displayTimeChanged)
public:
    enum Kind { Floating, Plain };
    Q_ENUM(Kind)

    static MessageBar *instance();
    static MessageBar *create(QQmlEngine *, QJSEngine *);

    void show(const QString &text, Kind kind);
    // Closes the bar now (a click on it); the next message, if any, follows.
    Q_INVOKABLE void dismiss();

    QString text() const { return m_current.text; }
    Kind kind() const { return m_current.kind; }
    bool showing() const { return m_showing; }
    int displayTime() const { return m_timer.interval(); }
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
    };
    QQueue<Message> m_waiting;
    Message m_current;
    bool m_showing = false;
    QTimer m_timer;
};
