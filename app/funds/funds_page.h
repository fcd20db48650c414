#pragma once
// The church funds screen: the total, read once when the screen opens, and for administrators the
// way to the admin panel.

#include "profile_gate.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class FundsPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(ProfileGate *profile READ profile CONSTANT)
    Q_PROPERTY(qint64 totalFunds READ totalFunds NOTIFY totalFundsChanged)
    Q_PROPERTY(QString totalFundsText READ totalFundsText NOTIFY totalFundsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    explicit FundsPageState(QObject *parent = nullptr);

    ProfileGate *profile() const { return m_profile; }
    qint64 totalFunds() const { return m_totalFunds; }
    QString totalFundsText() const;
    bool isLoading() const { return m_isLoading; }

    // Starts the total's read and then the profile load; waits for neither.
    Q_INVOKABLE void open();
    QCoro::Task<> fetchTotalFunds();

Q_SIGNALS:
    void totalFundsChanged();
    void isLoadingChanged();

private:
    void setIsLoading(bool loading);

    ProfileGate *m_profile;
    qint64 m_totalFunds = 0;
    bool m_isLoading = false;
};
