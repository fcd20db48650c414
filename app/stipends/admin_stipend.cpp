#include "admin_stipend.h"

#include "errors.h"
#include "logging.h"
#include "message_bar.h"
#include "navigator.h"
#include "parish_data.h"
#include "request_id.h"

#include <QDebug>
#include <QJsonObject>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString kInvalidAmount = u"Please enter a valid amount."_s;
const QString kInsufficient = u"Insufficient stipends."_s;

// The server's refusals that speak to the administrator in their own words; anything else is a
// failure of the request.
bool isRefusal(const Supabase::Error &e)
{
    using namespace ParishData::Refusal;
    static const QStringList refusals = {notAllowed, invalidAmount, invalidInput};
    return refusals.contains(e.hint());
}

} // namespace

AdminStipendState::AdminStipendState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent),
      m_profiles(new LiveList<StipendEntry>(this)), m_entries(new QSortFilterProxyModel(this))
{
    m_entries->setSourceModel(m_profiles);
    m_entries->setFilterRole(StipendEntry::ListedRole);
    m_entries->setFilterFixedString(u"true"_s);
    connect(m_profiles, &LiveListModel::errorTextChanged, this, &AdminStipendState::errorTextChanged);
    // A stream that delivers after all has put its set-up failure behind it.
    connect(m_profiles, &LiveListModel::deliveredChanged, this, [this] {
        if (m_setUpError.isEmpty())
            return;
        m_setUpError.clear();
        Q_EMIT errorTextChanged();
    });
}

void AdminStipendState::setAmountInput(const QString &text)
{
    if (text == m_amountInput)
        return;
    m_amountInput = text;
    Q_EMIT amountInputChanged();
}

void AdminStipendState::toggleEntry(const QString &userId)
{
    m_expandedUserId = userId == m_expandedUserId ? QString() : userId;
    Q_EMIT expandedUserIdChanged();
}

int AdminStipendState::expandedIndex() const
{
    if (m_expandedUserId.isEmpty())
        return -1;
    for (int row = 0; row < m_entries->rowCount(); ++row) {
        if (m_entries->index(row, 0).data(StipendEntry::IdRole).toString() == m_expandedUserId)
            return row;
    }
    return -1;
}

void AdminStipendState::open()
{
    profile()->load();
    getProfiles();
}

void AdminStipendState::add(const QString &userId)
{
    addStipend(userId);
}

void AdminStipendState::withdraw(const QString &userId)
{
    withdrawStipend(userId);
}

QCoro::Task<> AdminStipendState::getProfiles()
{
    QPointer self(this);
    try {
        // No order: rows come as the table gives them.
        Supabase::StreamQuery query = ParishData::profiles();
        QCoro::Task<> subscribed = m_profiles->subscribe(query);
        co_await std::move(subscribed);
    } catch (const Supabase::Cancelled &) {
        // The screen closed before the first list came.
    } catch (const Supabase::Error &e) {
        if (self) {
            m_setUpError = e.message();
            Q_EMIT errorTextChanged();
        }
    } catch (const std::exception &e) {
        // The stream keeps trying; the spinner stays until it delivers.
        if (self)
            qCWarning(lcStipends).noquote()
                << u"The users could not be listed yet: "_s + QString::fromUtf8(e.what());
    }
}

QCoro::Task<> AdminStipendState::addStipend(QString userId)
{
    QPointer self(this);
    QCoro::Task<bool> change = changeStipend(ParishData::StipendChange::Add, userId);
    const bool changed = co_await std::move(change);
    if (!changed)
        co_return;
    // The message belongs to the window: it stays on the admin panel once this screen has gone.
    showPlainSnackBar(u"Successfully added"_s, true);
    if (self)
        Navigator::instance()->popFrom(this);
}

QCoro::Task<> AdminStipendState::withdrawStipend(QString userId)
{
    QPointer self(this);
    QCoro::Task<bool> change = changeStipend(ParishData::StipendChange::Withdraw, userId);
    const bool changed = co_await std::move(change);
    if (!changed)
        co_return;
    showPlainSnackBar(u"Withdrawal successful"_s, true);
    if (self)
        Navigator::instance()->popFrom(this);
}

QCoro::Task<bool> AdminStipendState::changeStipend(ParishData::StipendChange change, QString userId)
{
    if (isLoading())
        co_return false;
    const std::optional<qint64> amount = StipendAmount::parse(m_amountInput);
    if (!amount) {
        showPlainSnackBar(kInvalidAmount);
        co_return false;
    }
    // One transaction on the server checks the stored balance and, for "Add", pays out of the
    // funds; nothing read here is written back, so no other administrator's change is lost.
    Work busy(this);
    bool changed = false;
    try {
        QCoro::Task<QJsonValue> call = ParishData::changeStipend(change, userId, *amount);
        co_await std::move(call);
        changed = true;
    } catch (const Supabase::Error &e) {
        // Money moved or not: the outcome is told even when the screen has closed meanwhile.
        if (e.hint() == ParishData::Refusal::insufficientStipends)
            showPlainSnackBar(kInsufficient);
        else if (isRefusal(e))
            showPlainSnackBar(e.message());
        else
            showPlainSnackBar(u"Failed to update stipend: "_s + e.message());
    } catch (const ServerUnreachable &) {
        showErrorSnackBar(kServerUnreachable);
    } catch (const std::exception &e) {
        showPlainSnackBar(u"Failed to update stipend: "_s + QString::fromUtf8(e.what()));
    }
    co_return changed;
}
