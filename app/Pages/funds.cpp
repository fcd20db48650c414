/*
 * Loads the parish's total funds and the user's profile side by side for one screen. open starts
 * both; the total is read from a single row, checked to be a whole number, stored and announced,
 * and totalFundsText formats it on demand.
 */
#include "funds.h"

#include "client.h"
#include "constant.h"
#include "errors.h"
#include "peso_amount.h"

#include "json/json.h"
#include <QDebug>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

FundsPageState::FundsPageState(QObject *parent) : QObject(parent), m_profile(new ProfileGate(this))
{
    m_profile->setReadsAdmin(true);
    m_profile->setFailureStyle(ProfileGate::FailedToFetchProfile);
    // One busy flag for both loads: each sets it when it starts, and the first to end clears it.
    connect(m_profile, &ProfileGate::isLoadingChanged, this,
            [this] { setIsLoading(m_profile->isLoading()); });
}

QString FundsPageState::totalFundsText() const
{
    return pesoAmount(m_totalFunds);
}

void FundsPageState::open()
{
    // A QCoro task starts running when called and goes on after its handle is dropped, so the
    // profile load begins without waiting for the total.
    fetchTotalFunds();
    m_profile->load();
}

QCoro::Task<> FundsPageState::fetchTotalFunds()
{
    // The screen may be destroyed while the read is suspended; members are touched after the
    // co_await only once this is checked.
    QPointer self(this);
    setIsLoading(true);
    try {
        auto query = client().from(u"funds"_s).select(u"total_funds"_s).cancelWith(this);
        const QJsonObject row = co_await query.single();
        if (!self)
            co_return;
        qDebug().noquote() << u"Response from Supabase: "_s +
                                  QString::fromUtf8(Supabase::Json::serialize(row));
        // A null total leaves the earlier figure in place and shows no error.
        if (row.value(u"total_funds"_s).isNull()) {
            qDebug().noquote() << u"No data returned from funds table"_s;
        } else {
            const std::optional<qint64> total = jsonWholeNumber(row, u"total_funds"_s);
            // Caught below as a std::exception, so the error bar shows and the old total stays.
            if (!total)
                throw std::runtime_error("total_funds is not a whole number");
            m_totalFunds = *total;
            Q_EMIT totalFundsChanged();
        }
    } catch (const Supabase::Cancelled &) {
        // Leaves without a message and without touching the screen the read was tied to.
        co_return;
    } catch (const Supabase::Error &e) {
        if (self)
            showErrorSnackBar(u"Failed to fetch total funds: "_s + e.message());
    } catch (const std::exception &e) {
        if (self)
            showErrorSnackBar(u"Failed to fetch total funds: "_s + QString::fromUtf8(e.what()));
    }
    if (self)
        setIsLoading(false);
}

void FundsPageState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
