#pragma once
// The church's one total as the funds screens and the allocation form show it: the `funds` row,
// live, so that an addition or an allocation from this window or any other shows at once.

#include "live_row.h"

#include <QCoroTask>
#include <QObject>

class FundsTotal : public QObject
{
    Q_OBJECT
public:
    // Where a failure to read the total is told.
    enum Report {
        ErrorBar,    // "Failed to fetch total funds: " and the reason, in the error bar
        ConsoleOnly, // the same line on the console
    };

    explicit FundsTotal(Report report, QObject *parent = nullptr);

    // 0 until the row has come and while it records none.
    qint64 total() const { return m_total; }

    // Starts watching and returns after the first delivery or its failure; nothing is reported
    // once this object is gone.
    QCoro::Task<> watch();

Q_SIGNALS:
    void totalChanged();

private:
    void take(const QJsonObject &row);
    void report(const QString &reason);

    LiveRow *m_row;
    Report m_report;
    qint64 m_total = 0;
};
