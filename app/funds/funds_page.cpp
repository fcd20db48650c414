#include "funds_page.h"

#include "funds_total.h"
#include "logging.h"
#include "money.h"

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
    fetchTotalFunds();
    m_profile->load();
}

QCoro::Task<> FundsPageState::fetchTotalFunds()
{
    QPointer self(this);
    setIsLoading(true);
    auto useRow = [this](const QJsonObject &row) {
        qCDebug(lcFunds).noquote() << u"Response from Supabase: "_s +
                                          QString::fromUtf8(Supabase::Json::serialize(row));
        const std::optional<qint64> total = totalFundsOf(row);
        if (!total) {
            qCDebug(lcFunds).noquote() << u"No data returned from funds table"_s;
        } else {
            m_totalFunds = *total;
            Q_EMIT totalFundsChanged();
        }
    };
    QCoro::Task<bool> read = readFundsRow(this, useRow);
    const bool ended = co_await std::move(read);
    if (ended && self)
        setIsLoading(false);
}

void FundsPageState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
