/*
 * Turns the app's reads and writes into calls on the shared client. Live lists are handed back as
 * stream queries, while single reads and plain writes go straight to tables and functions. Money,
 * stock, stipend and role changes pass through operation(), which ties one request id to the
 * function and its details, retries with that id and settles it once an answer arrives. Tasks and
 * queries are kept in named locals across each await, so that they live in the coroutine's frame
 * until the reply comes.
 */
#include "parish_data.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "money.h"
#include "request_id.h"

#include <QJsonDocument>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const QString kProfiles = u"profiles"_s;
const QString kTotalFunds = u"total_funds"_s;

QJsonValue nullWhenEmpty(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// A function call as its own coroutine: a failure to start it (no session, say) is thrown where
// the call is awaited, as the database's refusals are.
QCoro::Task<QJsonValue> call(QString function, QJsonObject args)
{
    QCoro::Task<QJsonValue> called = client().rpc(function, args);
    co_return co_await std::move(called);
}

// A money or stock operation, sent with a request id and sent again with it while no answer comes,
// so that the server does it once. `args` say what is asked; `clock` (the client's time, which the
// server ignores) is sent besides.
QCoro::Task<QJsonValue> operation(QString function, QJsonObject args, QJsonObject clock = {})
{
    // The text that identifies the request leaves out `clock`, since the time differs at every
    // press and would make each one look new. QJsonObject keeps its keys sorted, so the same
    // details give the same text: adding 500 to the funds reads add_church_funds {"p_amount":500}
    // whenever it is pressed.
    const QString what =
        function + u' ' + QString::fromUtf8(QJsonDocument(args).toJson(QJsonDocument::Compact));
    QJsonObject sent = args;
    for (auto field = clock.constBegin(); field != clock.constEnd(); ++field)
        sent.insert(field.key(), field.value());
    // Added before the lambda below copies `sent`, so that every attempt carries the same id and
    // the same time.
    sent.insert(u"p_request_id"_s, RequestIds::forPress(what));
    QCoro::Task<QJsonValue> done = withRetries([function, sent] { return call(function, sent); });
    try {
        // An exception that is not a Supabase::Error skips both settled() calls: without an answer
        // the outcome is unknown, and the id has to stay for the next press.
        const QJsonValue result = co_await std::move(done);
        RequestIds::settled(what);
        co_return result;
    } catch (const Supabase::Error &) {
        RequestIds::settled(what); // refused: the server did nothing
        throw;
    }
}

QCoro::Task<> upsertOwnProfile(QJsonObject columns)
{
    // Set here, over any id already in `columns`, so that callers can only write their own row.
    columns.insert(Column::id, client().auth().currentUserId());
    // Named query and task: the write must outlive the statement that starts it.
    const auto profiles = client().from(kProfiles);
    QCoro::Task<> written = profiles.upsert(columns);
    co_await std::move(written);
}

} // namespace

namespace ParishData {

QString timestamp(const QDateTime &moment)
{
    // The moment's own clock reading is written with no time zone conversion, so callers pass
    // local time; 7 ms after 9:05:03 ends in T09:05:03.007.
    return moment.toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
}

Supabase::StreamQuery postsNewestFirst()
{
    return client().from(u"posts"_s).stream({u"id"_s}).order(Column::createdAt);
}

Supabase::StreamQuery inventoryNewestEditFirst()
{
    return client().from(u"inventory"_s).stream({Column::itemId}).order(Column::editedAt);
}

Supabase::StreamQuery inventoryHistoryNewestFirst()
{
    return client().from(u"inventory_history"_s).stream({u"id"_s}).order(Column::date);
}

Supabase::StreamQuery allocations()
{
    return client().from(u"allocations"_s).stream({u"id"_s});
}

Supabase::StreamQuery profiles()
{
    return client().from(kProfiles).stream({Column::id});
}

Supabase::StreamQuery funds()
{
    return client().from(u"funds"_s).stream({u"id"_s});
}

std::optional<qint64> totalFundsOf(const QJsonObject &fundsRow)
{
    // Only an explicit null means that no total is recorded. A missing column is Undefined in Qt,
    // not null, and goes on to the check below.
    if (fundsRow.value(kTotalFunds).isNull())
        return std::nullopt;
    const std::optional<qint64> total = jsonWholeNumber(fundsRow, kTotalFunds);
    if (!total)
        throw std::runtime_error("total_funds is not a whole number");
    return total;
}

QCoro::Task<QJsonObject> ownProfile(QObject *cancelWith, QString columns)
{
    const QString userId = client().auth().currentUserId();
    auto query = client().from(kProfiles).select(columns).eq(Column::id, userId).cancelWith(cancelWith);
    QCoro::Task<QJsonObject> read = query.single();
    co_return co_await std::move(read);
}

QCoro::Task<bool> emailRecoveryOffered(QObject *cancelWith)
{
    auto query = client().from(u"parish_settings"_s).select(u"email_recovery"_s).cancelWith(cancelWith);
    QCoro::Task<QJsonObject> read = query.single();
    const QJsonObject settings = co_await std::move(read);
    // toBool() gives false for null or anything that is not a boolean, so recovery is offered only
    // on a clear true.
    co_return settings.value(u"email_recovery"_s).toBool();
}

QCoro::Task<> saveOwnDetails(QString fullName, QString address, QString gender)
{
    QCoro::Task<> written = upsertOwnProfile({{Column::fullName, fullName},
                                              {Column::address, address},
                                              {Column::gender, nullWhenEmpty(gender)},
                                              {u"updated_at"_s, timestamp()}});
    co_await std::move(written);
}

QCoro::Task<> saveOwnAvatarUrl(QString url)
{
    QCoro::Task<> written = upsertOwnProfile({{Column::avatarUrl, url}});
    co_await std::move(written);
}

QCoro::Task<> publishPost(QString caption, QString imageUrl, QString authorName)
{
    const QJsonObject row{
        {Column::caption, caption},
        {Column::imageUrl, nullWhenEmpty(imageUrl)},
        {u"user_id"_s, client().auth().currentUserId()},
        {Column::createdAt, timestamp()},
        {Column::fname, authorName},
    };
    // Written directly, without operation(): no request id goes with a post and nothing here sends
    // it again.
    const auto posts = client().from(u"posts"_s);
    QCoro::Task<> written = posts.upsert(row);
    co_await std::move(written);
}

QCoro::Task<QJsonValue> addItem(QString name, qint64 quantity, QString imageUrl)
{
    // The database dates the row and its first history entry alike; p_edited_at is only sent
    // because the function's signature names it.
    return operation(u"add_item"_s,
                     {{u"p_item_name"_s, name}, {u"p_quantity"_s, quantity}, {u"p_item_image"_s, imageUrl}},
                     {{u"p_edited_at"_s, timestamp()}});
}

// `expectedBefore` is part of the request's identity: setting item 7 to 9 when 12 were seen is a
// different request from setting it to 9 when 15 were seen.
QCoro::Task<QJsonValue> setItemQuantity(qint64 itemId, qint64 quantity, qint64 expectedBefore)
{
    // The server refuses with quantityChanged when the stock is no longer `expectedBefore`, and
    // names the editor itself.
    return operation(
        u"set_item_quantity"_s,
        {{u"p_item_id"_s, itemId}, {u"p_quantity"_s, quantity}, {u"p_expected_before"_s, expectedBefore}},
        {{u"p_edited_at"_s, timestamp()}});
}

QCoro::Task<QJsonObject> item(QObject *cancelWith, qint64 itemId)
{
    auto query =
        client().from(u"inventory"_s).select(u"*"_s).eq(Column::itemId, itemId).cancelWith(cancelWith);
    QCoro::Task<QJsonObject> read = query.single();
    co_return co_await std::move(read);
}

QCoro::Task<QJsonValue> allocate(QString eventName, qint64 amount, QDate eventDay, QJsonArray itemIds,
                                 QJsonArray quantities)
{
    // The event's day is sent as its first moment, such as 2024-05-03T00:00:00.000, and counts as
    // a detail, while the present time goes in `clock`. Arrays keep their order, so the same items
    // listed differently make another request.
    return operation(u"allocate"_s,
                     {{u"p_event_name"_s, eventName},
                      {u"p_amount"_s, amount},
                      {u"p_date"_s, timestamp(eventDay.startOfDay())},
                      {u"p_item_ids"_s, itemIds},
                      {u"p_quantities"_s, quantities}},
                     {{u"p_now"_s, timestamp()}});
}

QCoro::Task<QJsonValue> addChurchFunds(qint64 amount)
{
    return operation(u"add_church_funds"_s, {{u"p_amount"_s, amount}});
}

QCoro::Task<QJsonValue> correctChurchFunds(qint64 total, QString reason)
{
    return operation(u"set_church_funds"_s, {{u"p_amount"_s, total}, {u"p_reason"_s, reason}});
}

QCoro::Task<QJsonValue> changeStipend(StipendChange change, QString userId, qint64 amount)
{
    // The direction lies in the function's name and the amount goes as given: withdrawing 200
    // sends withdraw_stipend with 200, not -200.
    const QString function = change == StipendChange::Add ? u"add_stipend"_s : u"withdraw_stipend"_s;
    return operation(function, {{u"p_user_id"_s, userId}, {u"p_amount"_s, amount}});
}

QCoro::Task<QJsonArray> members()
{
    QCoro::Task<QJsonValue> listed = call(u"list_members"_s, {});
    const QJsonValue rows = co_await std::move(listed);
    // Anything but an array becomes an empty list.
    co_return rows.toArray();
}

QCoro::Task<QJsonValue> setMemberRoles(QString userId, bool staff, bool admin)
{
    return operation(u"set_member_roles"_s,
                     {{u"p_user_id"_s, userId}, {u"p_staff"_s, staff}, {u"p_admin"_s, admin}});
}

} // namespace ParishData
