/*
 * Turns one JSON row into a StipendEntry and serves its fields to the list model by role. A value
 * of the wrong kind fails the whole row with a ParseError rather than showing a wrong balance. The
 * amount typed by the administrator is checked here too, before it is sent to the server.
 */
#include "stipend_entry.h"

#include "logging.h"
#include "money.h"
#include "parish_data.h"
#include "record_json.h"

#include <QDebug>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Null gives no value, but an absent column is undefined rather than null and throws, as do text
// and fractions: 3.5 differs from its truncated 3.
std::optional<qint64> wholeNumber(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (value.isNull())
        return std::nullopt;
    const double number = value.toDouble();
    // Doubles hold every whole number up to 2^53 exactly; larger ones may have been rounded.
    if (!value.isDouble() || number != std::trunc(number) || std::abs(number) > 9007199254740992.0)
        throw ParseError(column + u" is not a whole number"_s);
    return qint64(number);
}

} // namespace

// Logs a ParseError and passes it on, so the caller still has to deal with the bad row.
StipendEntry StipendEntry::fromJson(const QJsonObject &row)
{
    try {
        StipendEntry entry;
        entry.id = RecordJson::text(row, Column::id);
        entry.fullName = RecordJson::nullableText(row, Column::fullName);
        entry.avatarUrl = RecordJson::nullableText(row, Column::avatarUrl);
        entry.stipends = wholeNumber(row, Column::stipends);
        entry.permission = RecordJson::nullableText(row, Column::permission);
        return entry;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote()
            << u"Error parsing StipendEntry from JSON: "_s + QString::fromUtf8(e.what());
        throw;
    }
}

QString StipendEntry::shownName() const
{
    return fullName.isEmpty() ? u"(no name)"_s : fullName;
}

QString StipendEntry::shownStipend() const
{
    return QString::number(stipends.value_or(0));
}

QHash<int, QByteArray> StipendEntry::roleNames()
{
    return {{IdRole, "userId"},
            {FullNameRole, "fullName"},
            {AvatarUrlRole, "avatarUrl"},
            {StipendRole, "stipend"},
            {ListedRole, "listed"}};
}

// The roles here must match those in roleNames. AdminStipendState filters on ListedRole as the
// text "true" and finds the open entry by IdRole; an unknown role gives an invalid QVariant.
QVariant StipendEntry::data(int role) const
{
    switch (role) {
    case IdRole:
        return id;
    case FullNameRole:
        return shownName();
    case AvatarUrlRole:
        return avatarUrl;
    case StipendRole:
        return shownStipend();
    case ListedRole:
        return listed();
    }
    return {};
}

std::optional<qint64> StipendAmount::parse(const QString &text)
{
    const std::optional<qint64> amount = parseWholeNumber(text);
    // Zero and negative amounts count as invalid input, so changeStipend stops before it calls the
    // server.
    if (!amount || *amount <= 0)
        return std::nullopt;
    return amount;
}
