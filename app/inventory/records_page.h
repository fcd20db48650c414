#pragma once
// The records screen: the way to the inventory history, framed by the drawers the profile allows.

#include "screen_state.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class RecordsPageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit RecordsPageState(QObject *parent = nullptr)
        : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent)
    {
    }

    // Starts the profile load; returns at once.
    Q_INVOKABLE void open() { profile()->load(); }
    // "Inventory Records" pressed: the history opens on top of this screen.
    Q_INVOKABLE void openHistory();
};
