/*
 * Keeps one total in step with a live row: watch() starts the row, each delivery reaches take()
 * through a signal, and totalChanged is emitted only when the number differs. Failures from either
 * path end in report(), which picks the error bar or the console.
 */
#include "funds_total.h"

#include "errors.h"
#include "logging.h"
#include "message_bar.h"
#include "parish_data.h"

#include "json/json.h"
#include <QDebug>
#include <QPointer>

using namespace Qt::StringLiterals;

FundsTotal::FundsTotal(Report report, QObject *parent)
    : QObject(parent), m_row(new LiveRow(this)), m_report(report)
{
    // Connected before watch() can run, so the first delivery is not missed.
    connect(m_row, &LiveRow::rowDelivered, this, &FundsTotal::take);
}

QCoro::Task<> FundsTotal::watch()
{
    QPointer self(this);
    try {
        QCoro::Task<> watched = m_row->watch(ParishData::funds());
        co_await std::move(watched);
    } catch (const Supabase::Cancelled &) {
    } catch (const Supabase::Error &e) {
        // Awaiting can outlast this object, and report() reads m_report.
        if (self)
            report(e.message());
    } catch (const std::exception &e) {
        if (self)
            report(QString::fromUtf8(e.what()));
    }
}

void FundsTotal::take(const QJsonObject &row)
{
    qCDebug(lcFunds).noquote() << u"Response from Supabase: "_s +
                                      QString::fromUtf8(Supabase::Json::serialize(row));
    qint64 total = 0;
    try {
        const std::optional<qint64> recorded = ParishData::totalFundsOf(row);
        if (!recorded)
            qCDebug(lcFunds).noquote() << u"No data returned from funds table"_s;
        // A row without a recorded total counts as 0, whereas one that cannot be read keeps the
        // old figure.
        total = recorded.value_or(0);
    } catch (const std::exception &e) {
        report(QString::fromUtf8(e.what())); // the figure shown stays
        return;
    }
    if (total == m_total)
        return;
    m_total = total;
    Q_EMIT totalChanged();
}

void FundsTotal::report(const QString &reason)
{
    const QString line = u"Failed to fetch total funds: "_s + reason;
    if (m_report == ErrorBar)
        showErrorSnackBar(line);
    else
        qCWarning(lcFunds).noquote() << line;
}
