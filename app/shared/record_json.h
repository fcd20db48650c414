#pragma once
// The reading rules every record shares when it is made from a table row, and the long date the
// lists show.

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <stdexcept>

// A row that cannot become its record; what() names the column and the fault.
class ParseError : public std::runtime_error
{
public:
    explicit ParseError(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

namespace RecordJson {

// The column's text; a missing key, null or any other type is a ParseError.
QString text(const QJsonObject &row, const QString &column);
// The column's text, or a null QString when the column is null; a missing key or another type is a
// ParseError.
QString nullableText(const QJsonObject &row, const QString &column);
// An ISO 8601 date and time. With a zone offset it is kept at that offset; without one it is the
// local time as written.
QDateTime dateTime(const QJsonObject &row, const QString &column);

// The calendar day a stored time shows: the UTC day when it carries an offset, otherwise the day as
// written. Times are never moved into the local zone.
QDate shownDay(const QDateTime &time);
// "May 1, 2024": the long date of English (United States), as the lists show it.
QString longDate(const QDate &date);
// ISO 8601 text as the rows hold it: local times without an offset, others with theirs.
QString isoText(const QDateTime &time);

} // namespace RecordJson
