#pragma once
// The announcements screen: the profile gate decides whether staff may post.

#include "profile_gate.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class HomePageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
public:
    explicit HomePageState(QObject *parent = nullptr);
    ProfileGate *profile() const { return m_profile; }

    // Starts the profile load; waits for nothing.
    Q_INVOKABLE void open();

private:
    ProfileGate *m_profile;
};
