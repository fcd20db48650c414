#pragma once
// The church funds screen: the total, live, and for administrators the way to the admin panel.

#include "funds_total.h"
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

    qint64 totalFunds() const { return m_funds->total(); }
    QString totalFundsText() const;

    // Starts watching the total and then the profile load; waits for neither.
    Q_INVOKABLE void open();
    QCoro::Task<> fetchTotalFunds();

Q_SIGNALS:
    void totalFundsChanged();

private:
    FundsTotal *m_funds;
};
