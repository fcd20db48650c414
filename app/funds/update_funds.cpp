#include "update_funds.h"

#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "funds_total.h"
#include "message_bar.h"
#include "money.h"
#include "navigator.h"

#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

UpdateFundsState::UpdateFundsState(QObject *parent)
    : QObject(parent), m_profile(new ProfileGate(this)), m_amount(new TextHolder(this))
{
    connect(m_profile, &ProfileGate::isLoadingChanged, this,
            [this] { setIsLoading(m_profile->isLoading()); });
}

QString UpdateFundsState::totalFundsText() const
{
    return pesoAmount(m_totalFunds);
}

void UpdateFundsState::open()
{
    m_profile->load();
    fetchTotalFunds();
}

QCoro::Task<> UpdateFundsState::fetchTotalFunds()
{
    QPointer self(this);
    setIsLoading(true);
    auto useRow = [this](const QJsonObject &row) {
        if (const std::optional<qint64> total = totalFundsOf(row))
            setTotalFunds(*total);
    };
    QCoro::Task<bool> read = readFundsRow(this, useRow);
    const bool ended = co_await std::move(read);
    if (ended && self)
        setIsLoading(false);
}

void UpdateFundsState::update()
{
    const std::optional<qint64> amount = parseWholeNumber(m_amount->text());
    if (!amount || *amount <= 0) {
        showPlainSnackBar(u"Please enter a valid amount."_s);
        return;
    }
    updateTotalFunds(*amount);
    Navigator::instance()->pop();
}

QCoro::Task<> UpdateFundsState::updateTotalFunds(qint64 amount)
{
    QPointer self(this);
    setIsLoading(true);
    try {
        const QJsonObject args{{u"p_amount"_s, amount}};
        QCoro::Task<QJsonValue> added = client().rpc(u"add_church_funds"_s, args);
        const QJsonValue newTotal = co_await std::move(added);
        if (self && newTotal.isDouble())
            setTotalFunds(newTotal.toInteger());
    } catch (const Supabase::Error &e) {
        showErrorSnackBar(u"Failed to update total funds: "_s + e.message());
    } catch (const std::exception &e) {
        showErrorSnackBar(u"Failed to update total funds: "_s + QString::fromUtf8(e.what()));
    }
    if (self)
        setIsLoading(false);
}

void UpdateFundsState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void UpdateFundsState::setTotalFunds(qint64 total)
{
    if (total == m_totalFunds)
        return;
    m_totalFunds = total;
    Q_EMIT totalFundsChanged();
}
