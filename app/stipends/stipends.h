#pragma once
// The signed-in user's own stipend balance, read with their name and picture when the screen opens.

#include "screen_state.h"
#include "text_holder.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class StipendsState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *stipendController READ stipendController CONSTANT)
public:
    explicit StipendsState(QObject *parent = nullptr);

    TextHolder *stipendController() const { return m_stipend; }

    // getProfile; returns at once.
    Q_INVOKABLE void open();

private:
    TextHolder *m_stipend;
};
