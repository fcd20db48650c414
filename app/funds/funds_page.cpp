/*
 * Shows one live total: the change signal of FundsTotal is passed on as the screen's own, which
 * refreshes both the number and its peso text.
 */
#include "funds_page.h"

#include "money.h"

FundsPageState::FundsPageState(QObject *parent)
    : ScreenState(ProfileGate::FailedToFetchProfile, parent),
      m_funds(new FundsTotal(FundsTotal::ErrorBar, this))
{
    connect(m_funds, &FundsTotal::totalChanged, this, &FundsPageState::totalFundsChanged);
}

QString FundsPageState::totalFundsText() const
{
    return pesoText(totalFunds(), PesoStyle::Grouped);
}

void FundsPageState::open()
{
    fetchTotalFunds();
    profile()->load();
}

QCoro::Task<> FundsPageState::fetchTotalFunds()
{
    // Held in the coroutine frame, so it is released only when watch() has finished.
    Work busy(this);
    QCoro::Task<> watched = m_funds->watch();
    co_await std::move(watched);
}
