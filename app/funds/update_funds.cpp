/*
 * Adds to the funds total or replaces it with a corrected figure, while showing the live total.
 * Each of the two actions checks its input, stops with a message at the first problem, and
 * otherwise starts a coroutine that sends the request and reports errors. The shown total is not
 * changed here after a write; it comes back through m_funds.
 */
#include "update_funds.h"

#include "errors.h"
#include "message_bar.h"
#include "money.h"
#include "navigator.h"
#include "parish_data.h"
#include "request_id.h"

#include <QJsonObject>
#include <QPointer>
#include <algorithm>

using namespace Qt::StringLiterals;

UpdateFundsState::UpdateFundsState(QObject *parent)
    : ScreenState(ProfileGate::DatabaseAuthOrUnexpected, parent), m_amount(new TextHolder(this)),
      m_correctedTotal(new TextHolder(this)), m_correctionReason(new TextHolder(this)),
      m_funds(new FundsTotal(FundsTotal::ErrorBar, this))
{
    connect(m_funds, &FundsTotal::totalChanged, this, &UpdateFundsState::totalFundsChanged);
}

QString UpdateFundsState::totalFundsText() const
{
    return pesoText(totalFunds(), PesoStyle::Grouped);
}

void UpdateFundsState::open()
{
    profile()->load();
    fetchTotalFunds();
}

QCoro::Task<> UpdateFundsState::fetchTotalFunds()
{
    Work busy(this);
    QCoro::Task<> watched = m_funds->watch();
    co_await std::move(watched);
}

void UpdateFundsState::update()
{
    // While an addition is under way (or the total still loads) a press adds nothing more.
    if (isLoading())
        return;
    // The total may not grow past what its column holds.
    if (isAboveLimit(m_amount->text(), Limit::fundsTotal - std::max<qint64>(totalFunds(), 0))) {
        // The room left is the limit minus the current total: with a limit of 1000 and a total of
        // 900, an entry of 101 ends here. A negative total counts as 0, so the room is never
        // larger than the limit itself.
        showPlainSnackBar(u"Amount is too large"_s);
        return;
    }
    const std::optional<qint64> amount = parseWholeNumber(m_amount->text());
    // Text that is no whole number gives no value, and 0 is refused too, so the amount passed on
    // is at least 1.
    if (!amount || *amount <= 0) {
        showPlainSnackBar(u"Please enter a valid amount."_s);
        return;
    }
    // A QCoro task runs at once up to its first suspension, so the addition has been started
    // before the screen is popped.
    updateTotalFunds(*amount);
    Navigator::instance()->pop();
}

QCoro::Task<> UpdateFundsState::updateTotalFunds(qint64 amount)
{
    // The new total reaches every screen that shows it through the live row.
    Work busy(this);
    try {
        QCoro::Task<QJsonValue> added = ParishData::addChurchFunds(amount);
        co_await std::move(added);
    } catch (const Supabase::Error &e) {
        showErrorSnackBar(u"Failed to update total funds: "_s + e.message());
    } catch (const ServerUnreachable &) {
        showErrorSnackBar(kServerUnreachable);
    } catch (const std::exception &e) {
        // Handlers are tried in order, so this general one stays last and takes only what the two
        // above did not.
        showErrorSnackBar(u"Failed to update total funds: "_s + QString::fromUtf8(e.what()));
    }
}

void UpdateFundsState::correctTotal()
{
    if (isLoading())
        return;
    // The whole limit applies here, since the entry replaces the total instead of being added to
    // it.
    if (isAboveLimit(m_correctedTotal->text(), Limit::fundsTotal)) {
        showPlainSnackBar(u"Amount is too large"_s);
        return;
    }
    const std::optional<qint64> total = parseWholeNumber(m_correctedTotal->text());
    // Zero passes, unlike in update(), so the total can be corrected to nothing.
    if (!total || *total < 0) {
        showPlainSnackBar(u"Please enter a valid amount."_s);
        return;
    }
    // Trimmed first, so a reason made only of spaces counts as missing.
    const QString reason = m_correctionReason->text().trimmed();
    if (reason.isEmpty()) {
        showPlainSnackBar(u"Please give a reason for the correction."_s);
        return;
    }
    correctTotalFunds(*total, reason);
}

// The reason is taken by value so that the coroutine frame owns it; correctTotal() and its local
// string may be gone when the task resumes.
QCoro::Task<> UpdateFundsState::correctTotalFunds(qint64 total, QString reason)
{
    // 1. Set the total on the backend, which records the difference with the reason.
    // 2. Clear the form; the new total arrives through the live row.
    Work busy(this);
    // Tells after the await whether the screen still exists, since the fields cleared at the end
    // belong to it.
    QPointer<UpdateFundsState> self(this);
    try {
        QCoro::Task<QJsonValue> corrected = ParishData::correctChurchFunds(total, reason);
        co_await std::move(corrected);
    } catch (const Supabase::Error &e) {
        // The database's refusals speak to the administrator in their own words.
        using namespace ParishData::Refusal;
        // The hint, not the message text, picks out the known refusals; these are shown as they
        // come, other errors with a prefix.
        if (QStringList{notAllowed, invalidAmount, invalidInput}.contains(e.hint()))
            showPlainSnackBar(e.message());
        else
            showErrorSnackBar(u"Failed to correct the total: "_s + e.message());
        // Every handler ends the coroutine, so after a failure the typed total and reason stay in
        // the form and the success message is not reached.
        co_return;
    } catch (const ServerUnreachable &) {
        showErrorSnackBar(kServerUnreachable);
        co_return;
    } catch (const std::exception &e) {
        showErrorSnackBar(u"Failed to correct the total: "_s + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    m_correctedTotal->setText(QString());
    m_correctionReason->setText(QString());
    showPlainSnackBar(u"The total has been corrected."_s);
}
