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
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent), m_amount(new TextHolder(this))
{
}

QString UpdateFundsState::totalFundsText() const
{
    return pesoAmount(m_totalFunds);
}

void UpdateFundsState::open()
{
    profile()->load();
    fetchTotalFunds();
}

QCoro::Task<> UpdateFundsState::fetchTotalFunds()
{
    Work busy(this);
    auto useRow = [this](const QJsonObject &row) {
        if (const std::optional<qint64> total = totalFundsOf(row))
            setTotalFunds(*total);
    };
    QCoro::Task<bool> read = readFundsRow(this, useRow);
    co_await std::move(read);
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
    Work busy(this);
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
}

void UpdateFundsState::setTotalFunds(qint64 total)
{
    if (total == m_totalFunds)
        return;
    m_totalFunds = total;
    Q_EMIT totalFundsChanged();
}
