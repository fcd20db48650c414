#pragma once
// What every content screen's state shares: its profile gate, its busy flag and how it reports a
// failed profile load. The screen is busy while the gate loads or any work of its own is in
// flight, whichever ends first.

#include "profile_gate.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class ScreenState : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    ProfileGate *profile() const { return m_profile; }
    bool isLoading() const { return m_work > 0 || m_profile->isLoading(); }

    // One piece of the screen's own work: the screen is busy from its making until its end (or its
    // destruction, as a coroutine's local). A screen destroyed meanwhile is left alone.
    class Work
    {
    public:
        explicit Work(ScreenState *screen);
        ~Work() { end(); }
        Work(const Work &) = delete;
        Work &operator=(const Work &) = delete;
        void end();

    private:
        QPointer<ScreenState> m_screen;
    };

Q_SIGNALS:
    void isLoadingChanged();

protected:
    // `failureStyle` is how this screen tells the user that its profile could not be loaded.
    explicit ScreenState(ProfileGate::FailureStyle failureStyle, QObject *parent = nullptr);

private:
    void changeWork(int delta);

    ProfileGate *m_profile;
    int m_work = 0;
};
