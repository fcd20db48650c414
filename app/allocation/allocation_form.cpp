/*
 * Holds the allocation form's state and runs its one backend call. open() starts two independent
 * live feeds, the inventory and the funds total; the inventory feeds m_choice, which keeps checks
 * and quantities by item id. An allocation must pass three gates: no call already running, valid
 * fields, and a selection that m_choice permits. Success empties the form and leaves the page,
 * while a caught failure keeps the entries and shows a message. The form can be destroyed during a
 * wait, so a QPointer is tested before its members are touched again.
 */
#include "allocation_form.h"

#include "errors.h"
#include "logging.h"
#include "message_bar.h"
#include "money.h"
#include "navigator.h"
#include "parish_data.h"
#include "request_id.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// The plain bar's time for refused funds.
constexpr int kInsufficientFundsMs = 2000;

} // namespace

// m_inventory must stay declared before m_choice in the class: members are built in that order,
// and m_choice connects to the list as it is made. m_today is taken once, so the date range stays
// fixed for the form's life, as its CONSTANT properties require.
AllocationFormState::AllocationFormState(QObject *parent)
    : QObject(parent), m_eventName(new TextHolder(TextHolder::required(u"Event Name is required"_s), this)),
      m_amount(new TextHolder(this)), m_inventory(new LiveList<Item>(this)),
      m_choice(new AllocationItems(m_inventory, this)),
      m_funds(new FundsTotal(FundsTotal::ConsoleOnly, this)), m_today(QDate::currentDate())
{
    connect(m_funds, &FundsTotal::totalChanged, this, &AllocationFormState::currentFundsChanged);
    // Only a whole number above 0 passes: a negative amount would raise the church's funds. One
    // the allocation's column cannot hold is refused before it is sent.
    m_amount->setValidator([](const QString &text) {
        // Tested before parsing, because a number that fails to parse falls back to 0 below and
        // would be reported as missing.
        if (isAboveLimit(text, Limit::allocationAmount))
            return u"Amount is too large"_s;
        // Text that is no whole number becomes 0 and so gets the same message as an empty field.
        const qint64 amount = parseWholeNumber(text).value_or(0);
        if (amount < 0)
            return u"Enter an amount above 0"_s;
        return amount == 0 ? u"Amount Needed is required"_s : QString();
    });
}

QString AllocationFormState::currentFundsText() const
{
    return pesoText(currentFunds(), PesoStyle::Plain);
}

qint64 AllocationFormState::amountNeeded() const
{
    // The fallback of 0 is not sent: allocateFunds validates first, and the validator refuses 0.
    return parseWholeNumber(m_amount->text()).value_or(0);
}

QString AllocationFormState::eventDateLabel() const
{
    if (!m_eventDate.isValid())
        return u"Select Event Date"_s;
    // Day first, without padding: 5 March 2025 gives "Event Date: 5/3/2025".
    return u"Event Date: %1/%2/%3"_s.arg(m_eventDate.day()).arg(m_eventDate.month()).arg(m_eventDate.year());
}

void AllocationFormState::open()
{
    // QCoro tasks start when called and run on after the returned handle is dropped, so a slow
    // inventory does not hold up the funds.
    getItems();
    getTotalFunds();
}

void AllocationFormState::toggleItems()
{
    m_showItems = !m_showItems;
    Q_EMIT showItemsChanged();
}

bool AllocationFormState::isSelectable(int year, int month, int day) const
{
    // An impossible day such as 31 February makes an invalid QDate and is refused before the range
    // is looked at. Both ends of the range can be picked.
    const QDate date(year, month, day);
    return date.isValid() && date >= firstDate() && date <= lastDate();
}

void AllocationFormState::pickDate(int year, int month, int day)
{
    // A refused day leaves the earlier choice standing.
    if (!isSelectable(year, month, day))
        return;
    m_eventDate = QDate(year, month, day);
    Q_EMIT eventDateChanged();
}

void AllocationFormState::allocate()
{
    allocateFunds();
}

bool AllocationFormState::validate()
{
    // Stored rather than chained with the date check, so that a bad name or amount does not keep
    // the date's error from showing.
    const bool fields = validateForm({m_eventName, m_amount});
    // The list shows a date in every allocation, so one is required here.
    setDateError(m_eventDate.isValid() ? QString() : u"Event Date is required"_s);
    return fields && m_eventDate.isValid();
}

QCoro::Task<> AllocationFormState::getItems()
{
    QPointer self(this);
    // These failures end here because open() keeps no task that could receive them. A cancelled
    // subscription passes silently; the others are logged if the form still exists.
    try {
        QCoro::Task<> subscribed = m_inventory->subscribe(ParishData::inventoryNewestEditFirst());
        co_await std::move(subscribed);
    } catch (const Supabase::Cancelled &) {
    } catch (const Supabase::DatabaseError &e) {
        if (self)
            qCWarning(lcAllocation).noquote() << u"Failed to fetch items: "_s + e.message();
    } catch (const std::exception &e) {
        if (self)
            qCWarning(lcAllocation).noquote()
                << u"The inventory could not be loaded yet: "_s + QString::fromUtf8(e.what());
    }
}

QCoro::Task<> AllocationFormState::getTotalFunds()
{
    QCoro::Task<> watched = m_funds->watch();
    co_await std::move(watched);
}

QCoro::Task<> AllocationFormState::allocateFunds()
{
    QPointer self(this);
    // One allocation at a time; and the items' rule that enables "Allocate" holds for every press,
    // so that no quantity the column cannot hold is ever sent.
    if (m_isLoading || !validate() || !m_choice->canAllocate())
        co_return;

    // One loop fills both arrays, so quantity i belongs to item i: items 7 and 3, checked in that
    // order with 2 and 5, give [7, 3] and [2, 5]. canAllocate() has already required a quantity
    // above 0 for each.
    QJsonArray itemIds, quantities;
    for (const Item &item : m_choice->checkedItems()) {
        itemIds.append(item.itemId);
        quantities.append(m_choice->selection().quantity(item.itemId).value_or(0));
    }
    // Raised before the first wait, so a second press meets the guard above and cannot send the
    // allocation twice.
    setIsLoading(true);
    try {
        QCoro::Task<QJsonValue> allocated =
            ParishData::allocate(m_eventName->text(), amountNeeded(), m_eventDate, itemIds, quantities);
        co_await std::move(allocated);
        if (!self)
            co_return;
        // Emptied before leaving the page, while the form is known to exist. reset() also lowers
        // the loading flag, which the co_return below would otherwise leave raised.
        reset();
        Navigator::instance()->popFrom(this);
        co_return;
    } catch (const Supabase::DatabaseError &e) {
        if (!self)
            co_return;
        // The hint tells this refusal apart, so the choice of bar does not depend on the message's
        // wording.
        if (e.hint() == ParishData::Refusal::insufficientFunds)
            showPlainSnackBarFor(e.message(), kInsufficientFundsMs);
        else
            showErrorSnackBar(e.message()); // insufficient stock names the item; others say what is wrong
    } catch (const Supabase::Error &e) {
        if (!self)
            co_return;
        showErrorSnackBar(e.message());
    } catch (const ServerUnreachable &) {
        if (!self)
            co_return;
        showErrorSnackBar(kServerUnreachable);
    } catch (const std::exception &) {
        if (!self)
            co_return;
        showErrorSnackBar(kUnexpectedError);
    }
    // Refused: the form comes back with everything entered.
    setIsLoading(false);
}

void AllocationFormState::reset()
{
    m_eventName->setText({});
    m_amount->setText({});
    m_eventDate = QDate();
    Q_EMIT eventDateChanged();
    m_choice->clear();
    setIsLoading(false);
}

void AllocationFormState::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void AllocationFormState::setDateError(const QString &error)
{
    if (error == m_dateError)
        return;
    m_dateError = error;
    Q_EMIT dateErrorChanged();
}
