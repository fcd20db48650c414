#pragma once
// The church funds screen: the total, read once when the screen opens, and for administrators the
// way to the admin panel.

#include "screen_state.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class FundsPageState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qint64 totalFunds READ totalFunds NOTIFY totalFundsChanged)
    Q_PROPERTY(QString totalFundsText READ totalFundsText NOTIFY totalFundsChanged)
public:
    explicit FundsPageState(QObject *parent = nullptr);

    qint64 totalFunds() const { return m_totalFunds; }
    QString totalFundsText() const;

    // Starts the total's read and then the profile load; waits for neither.
    Q_INVOKABLE void open();
    QCoro::Task<> fetchTotalFunds();

Q_SIGNALS:
    void totalFundsChanged();

private:
    qint64 m_totalFunds = 0;
};
