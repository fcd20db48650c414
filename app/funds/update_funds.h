#pragma once
// The funds update screen: the current total, and an addition to it made in one step on the
// backend, so that a change by another client in between is never overwritten. Under it an
// administrator corrects the total to what the parish really holds, giving a reason the funds'
// records keep with the difference.

#include "funds_total.h"
#include "screen_state.h"
#include "text_holder.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class UpdateFundsState : public ScreenState
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *amount READ amount CONSTANT)
    Q_PROPERTY(qint64 totalFunds READ totalFunds NOTIFY totalFundsChanged)
    Q_PROPERTY(QString totalFundsText READ totalFundsText NOTIFY totalFundsChanged)
    Q_PROPERTY(TextHolder *correctedTotal READ correctedTotal CONSTANT)
    Q_PROPERTY(TextHolder *correctionReason READ correctionReason CONSTANT)
public:
    explicit UpdateFundsState(QObject *parent = nullptr);

    TextHolder *amount() const { return m_amount; }
    TextHolder *correctedTotal() const { return m_correctedTotal; }
    TextHolder *correctionReason() const { return m_correctionReason; }
    qint64 totalFunds() const { return m_funds->total(); }
    QString totalFundsText() const;

    // Starts the profile load and then watching the total; waits for neither.
    Q_INVOKABLE void open();
    // "Update": a whole number above 0 starts the addition and closes the screen at once;
    // anything else, and an amount that would take the total past what the database holds, is
    // refused in the plain bar. While the screen is busy it does nothing.
    Q_INVOKABLE void update();
    // "Correct the total": a whole number from 0 and a reason start the correction; the screen
    // stays, so the new total shows on it. While the screen is busy it does nothing.
    Q_INVOKABLE void correctTotal();

    QCoro::Task<> fetchTotalFunds();
    // Goes on to the end after the screen has closed; its failure is reported in the window's bar
    // even then, since otherwise nobody learns that the money was not added.
    QCoro::Task<> updateTotalFunds(qint64 amount);
    QCoro::Task<> correctTotalFunds(qint64 total, QString reason);

Q_SIGNALS:
    void totalFundsChanged();

private:
    TextHolder *m_amount;
    TextHolder *m_correctedTotal;
    TextHolder *m_correctionReason;
    FundsTotal *m_funds;
};
