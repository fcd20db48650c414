#pragma once
// The signed-in user's own stipend balance, read with their name and picture when the screen opens.

#include "profile_gate.h"
#include "text_holder.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class StipendsState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
    Q_PROPERTY(TextHolder *stipendController READ stipendController CONSTANT)
public:
    explicit StipendsState(QObject *parent = nullptr);

    ProfileGate *profile() const { return m_profile; }
    TextHolder *stipendController() const { return m_stipend; }

    // getProfile; returns at once.
    Q_INVOKABLE void open();

private:
    ProfileGate *m_profile;
    TextHolder *m_stipend;
};
