#pragma once
// The records screen: the way to the inventory history, framed by the drawers the profile allows.

#include "profile_gate.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class RecordsPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
public:
    explicit RecordsPageState(QObject *parent = nullptr) : QObject(parent), m_profile(new ProfileGate(this))
    {
    }
    ProfileGate *profile() const { return m_profile; }

    // Starts the profile load; returns at once.
    Q_INVOKABLE void open() { m_profile->load(); }
    // "Inventory Records" pressed: the history opens on top of this screen.
    Q_INVOKABLE void openHistory();

private:
    ProfileGate *m_profile;
};
