/*
 * Builds a member from a row, answers the search and supplies the texts the list shows. fromJson
 * gives up on the first column it cannot read, so a member exists only when the whole row was
 * readable. data forms the name, stipend and dates for display on each call, while the fields keep
 * the raw values.
 */
#include "member.h"

#include "logging.h"
#include "money.h"
#include "parish_data.h"
#include "record_json.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace {

// A missing or null flag throws instead of reading as false, so a member is not listed as lacking
// a role merely because the column was absent.
bool flag(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (!value.isBool())
        throw ParseError(u"\"%1\" is not true or false"_s.arg(column));
    return value.toBool();
}

// "May 1, 2024", as the lists show a day. The sign-in service keeps these moments with their offset
// (not in the parish's wall-clock time as the parish's rows are): the day is the one on this
// device's clock, so a member who joined late in the evening did not join "tomorrow".
QString shownDate(const QDateTime &time)
{
    return RecordJson::longDate(time.toLocalTime().date());
}

} // namespace

Member Member::fromJson(const QJsonObject &row)
{
    try {
        Member member;
        member.id = RecordJson::text(row, Column::id);
        member.fullName = RecordJson::nullableText(row, Column::fullName);
        member.email = RecordJson::nullableText(row, Column::email);
        member.isStaff = flag(row, Column::isStaff);
        member.isAdmin = flag(row, Column::isAdmin);
        // An empty result fails the row; otherwise the member would be listed with the default
        // stipend of 0.
        const std::optional<qint64> stipends = jsonWholeNumber(row, Column::stipends);
        if (!stipends)
            throw ParseError(u"\"%1\" is not a whole number"_s.arg(Column::stipends));
        member.stipends = *stipends;
        member.joinedAt = RecordJson::dateTime(row, Column::joinedAt);
        // Only an explicit null skips the date: a missing key gives undefined, for which isNull is
        // false. The skipped date stays invalid, and data turns that into "Never".
        if (!row.value(Column::lastSignInAt).isNull())
            member.lastSignInAt = RecordJson::dateTime(row, Column::lastSignInAt);
        return member;
    } catch (const ParseError &e) {
        qCWarning(lcRecords).noquote() << u"Error parsing Member from JSON: "_s + QString::fromUtf8(e.what());
        throw;
    }
}

QString Member::shownName() const
{
    // Trimming serves the test only: a name of spaces counts as none, while " Ana " is returned
    // with its spaces.
    return fullName.trimmed().isEmpty() ? u"(no name)"_s : fullName;
}

QString Member::calledBy() const
{
    return fullName.trimmed().isEmpty() ? email : fullName;
}

bool Member::matches(const QString &search) const
{
    // A search of spaces alone trims to "", which every text contains, so all members match.
    const QString wanted = search.trimmed();
    return fullName.contains(wanted, Qt::CaseInsensitive) || email.contains(wanted, Qt::CaseInsensitive);
}

// The identifier's role is called userId because id is reserved in QML.
QHash<int, QByteArray> Member::roleNames()
{
    return {{IdRole, "userId"},       {FullNameRole, "fullName"},    {EmailRole, "email"},
            {IsStaffRole, "isStaff"}, {IsAdminRole, "isAdmin"},      {StipendRole, "stipend"},
            {JoinedRole, "joined"},   {LastSignInRole, "lastSignIn"}};
}

QVariant Member::data(int role) const
{
    switch (role) {
    case IdRole:
        return id;
    case FullNameRole:
        return shownName();
    case EmailRole:
        return email;
    case IsStaffRole:
        return isStaff;
    case IsAdminRole:
        return isAdmin;
    case StipendRole:
        return pesoText(stipends, PesoStyle::Plain);
    case JoinedRole:
        return shownDate(joinedAt);
    case LastSignInRole:
        return lastSignInAt.isValid() ? shownDate(lastSignInAt) : u"Never"_s;
    }
    // Roles without a case end here with an invalid QVariant.
    return {};
}
