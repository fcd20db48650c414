#pragma once
// The parish's tables, columns and database functions as the app reads and writes them. This is
// the one place that names them: a renamed column or a changed function is a change here and
// nowhere else. The times the rows keep (a post made, an item edited, a profile saved) are the
// database's, in the parish's time zone: the device's times sent with them are ignored, and still
// sent because the functions' signatures name them and an older schema stored them.

#include "postgrest/stream_query.h"

#include <QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <optional>

// The columns the screens' records read.
namespace Column {
// profiles
inline const QString id = QStringLiteral("id");
inline const QString fullName = QStringLiteral("full_name");
inline const QString avatarUrl = QStringLiteral("avatar_url");
inline const QString address = QStringLiteral("address");
inline const QString gender = QStringLiteral("gender");
inline const QString stipends = QStringLiteral("stipends");
inline const QString permission = QStringLiteral("permission");
inline const QString admin = QStringLiteral("admin");
// posts
inline const QString caption = QStringLiteral("caption");
inline const QString imageUrl = QStringLiteral("image_url");
inline const QString fname = QStringLiteral("fname");
inline const QString createdAt = QStringLiteral("created_at");
// inventory
inline const QString itemId = QStringLiteral("item_id");
inline const QString itemName = QStringLiteral("item_name");
inline const QString quantityAvailable = QStringLiteral("quantity_available");
inline const QString itemImage = QStringLiteral("item_image");
inline const QString ename = QStringLiteral("ename");
inline const QString editedAt = QStringLiteral("edited_at");
// inventory_history
inline const QString quantityBefore = QStringLiteral("quantity_available_before");
inline const QString quantityAfter = QStringLiteral("quantity_available_after");
inline const QString date = QStringLiteral("date"); // and allocations
// allocations
inline const QString eventName = QStringLiteral("event_name");
inline const QString fundsAllocated = QStringLiteral("funds_allocated");
inline const QString allocatedByName = QStringLiteral("allocated_byname");
inline const QString items = QStringLiteral("items");
inline const QString quantities = QStringLiteral("quantities");
// list_members(), besides id, full_name and stipends
inline const QString email = QStringLiteral("email");
inline const QString isStaff = QStringLiteral("is_staff");
inline const QString isAdmin = QStringLiteral("is_admin");
inline const QString joinedAt = QStringLiteral("joined_at");
inline const QString lastSignInAt = QStringLiteral("last_sign_in_at");
} // namespace Column

namespace ParishData {

// A moment as the app sends it: the device's local time, ISO 8601 without an offset, with
// milliseconds.
QString timestamp(const QDateTime &moment = QDateTime::currentDateTime());

// The live lists, in the order their screens show them.
Supabase::StreamQuery postsNewestFirst();
Supabase::StreamQuery inventoryNewestEditFirst();
Supabase::StreamQuery inventoryHistoryNewestFirst();
Supabase::StreamQuery allocations(); // unordered: the list arranges it
Supabase::StreamQuery profiles();
Supabase::StreamQuery funds(); // one row

// The church's total in a `funds` row; nothing while none has been recorded (null). Throws when it
// holds anything but a whole number.
std::optional<qint64> totalFundsOf(const QJsonObject &fundsRow);

// The signed-in user's own profile row with `columns` (comma separated, as a select names them).
QCoro::Task<QJsonObject> ownProfile(QObject *cancelWith, QString columns);
// Writes the signed-in user's details, which the database dates; an empty gender is stored as none.
QCoro::Task<> saveOwnDetails(QString fullName, QString address, QString gender);
QCoro::Task<> saveOwnAvatarUrl(QString url);

// Whether a member who forgot their password may have a code e-mailed (`parish_settings`); read
// before sign-in too, as the anonymous caller.
QCoro::Task<bool> emailRecoveryOffered(QObject *cancelWith);

// A new announcement in the signed-in user's name; an empty picture is stored as none.
QCoro::Task<> publishPost(QString caption, QString imageUrl, QString authorName);

// The money and stock operations below go with a request id (request_id.h): each is sent again
// with it while no answer comes, and the server does it once; ServerUnreachable when no attempt
// was answered, and then pressing again with the same details repeats the same request.

// The inventory's functions: each writes the row and its history entry together.
QCoro::Task<QJsonValue> addItem(QString name, qint64 quantity, QString imageUrl);
QCoro::Task<QJsonValue> setItemQuantity(qint64 itemId, qint64 quantity, qint64 expectedBefore);
QCoro::Task<QJsonObject> item(QObject *cancelWith, qint64 itemId);

// One allocation: funds, stock, history and the allocation row together or not at all.
QCoro::Task<QJsonValue> allocate(QString eventName, qint64 amount, QDate eventDay, QJsonArray itemIds,
                                 QJsonArray quantities);
// Adds to the church's funds; gives the new total.
QCoro::Task<QJsonValue> addChurchFunds(qint64 amount);
// Sets the church's funds to what the parish really holds (administrators only); the difference
// is recorded with the reason. Gives the new total.
QCoro::Task<QJsonValue> correctChurchFunds(qint64 total, QString reason);

enum class StipendChange { Add, Withdraw };
QCoro::Task<QJsonValue> changeStipend(StipendChange change, QString userId, qint64 amount);

// Every member with their e-mail address, roles, stipend and dates (administrators only): named
// members first, by name, then by e-mail address.
QCoro::Task<QJsonArray> members();
// Sets both of a member's roles at once, as the screen shows them (administrators only); the
// parish's last administrator is never removed (lastAdmin).
QCoro::Task<QJsonValue> setMemberRoles(QString userId, bool staff, bool admin);

// The refusals the functions above name in their error's hint.
namespace Refusal {
inline const QString insufficientFunds = QStringLiteral("insufficient_funds");
inline const QString insufficientStipends = QStringLiteral("insufficient_stipends");
inline const QString quantityChanged = QStringLiteral("quantity_changed");
inline const QString notAllowed = QStringLiteral("not_allowed");
inline const QString invalidAmount = QStringLiteral("invalid_amount");
inline const QString invalidInput = QStringLiteral("invalid_input");
inline const QString lastAdmin = QStringLiteral("last_admin");
} // namespace Refusal

} // namespace ParishData
