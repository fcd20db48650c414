#pragma once
// The allocation list screen: every allocation, live, events to come first; the way to the form.

#include "allocation_list.h"
#include "screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class AllocationPageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(LiveListModel *allocations READ allocations CONSTANT)
    // Why the list could not be opened at all; the list's own errorText covers the time after.
    Q_PROPERTY(QString openError READ openError NOTIFY openErrorChanged)
public:
    explicit AllocationPageState(QObject *parent = nullptr);

    AllocationList *allocations() const { return m_allocations; }
    QString openError() const { return m_openError; }

    // Starts the profile load and the live list; waits for neither.
    Q_INVOKABLE void open();
    QCoro::Task<> getAllocations();

Q_SIGNALS:
    void openErrorChanged();

private:
    void setOpenError(const QString &error);

    AllocationList *m_allocations;
    QString m_openError;
};
