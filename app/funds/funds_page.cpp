#include "funds_page.h"

#include "funds_total.h"
#include "logging.h"
#include "money.h"

#include "json/json.h"
#include <QDebug>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

FundsPageState::FundsPageState(QObject *parent) : ScreenState(ProfileGate::FailedToFetchProfile, parent)
{
    profile()->setReadsAdmin(true);
}

QString FundsPageState::totalFundsText() const
{
    return pesoAmount(m_totalFunds);
}

void FundsPageState::open()
{
    fetchTotalFunds();
    profile()->load();
}

QCoro::Task<> FundsPageState::fetchTotalFunds()
{
    Work busy(this);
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
    co_await std::move(read);
}
