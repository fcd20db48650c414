/*
 * Turns JSON columns into text and times, and times back into text. nullableText() and dateTime()
 * both read through text(), so a missing key or a wrong type ends as the same ParseError. The time
 * spec that dateTime() gives its result is what shownDay() and isoText() later use to tell a time
 * written without a zone from one with.
 */
#include "record_json.h"

#include <QLocale>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace RecordJson {

QString text(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (value.isUndefined())
        throw ParseError(u"missing \"%1\""_s.arg(column));
    if (!value.isString())
        throw ParseError(u"\"%1\" is not text"_s.arg(column));
    return value.toString();
}

QString nullableText(const QJsonObject &row, const QString &column)
{
    // A missing key gives an undefined value, which isNull() does not match, so it goes on to
    // text() and throws there.
    if (row.value(column).isNull())
        return {};
    return text(row, column);
}

QDateTime dateTime(const QJsonObject &row, const QString &column)
{
    const QString written = text(row, column);
    // ISO 8601 as PostgreSQL and Dart write it: a 'T' or a space between date and time, any number
    // of second fractions (kept to milliseconds), then an optional 'Z' or +hh, +hhmm, +hh:mm.
    static const QRegularExpression iso(
        uR"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?)?)"
        uR"((Z|z|[+-]\d{2}(?::?\d{2})?)?$)"_s);
    const QRegularExpressionMatch m = iso.match(written);
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Padding before the cut makes the digits milliseconds: "5" becomes "5000" and then 500,
    // "123456" becomes 123, and no fraction gives 0.
    const QString fraction = QString(m.captured(7) + u"000"_s).left(3);
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), fraction.toInt());
    // A date alone is accepted as midnight, since empty captures read as 0. Hour 24 and second 60
    // are refused.
    const bool validTime =
        m.captured(4).isEmpty() ||
        (m.captured(4).toInt() < 24 && m.captured(5).toInt() < 60 && m.captured(6).toInt() < 60);
    if (!m.hasMatch() || !date.isValid() || !validTime)
        throw ParseError(u"\"%1\" is not an ISO 8601 date and time: %2"_s.arg(column, written));

    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    if (zone == u"Z"_s || zone == u"z"_s)
        return QDateTime(date, time, Qt::UTC);
    const int sign = zone.startsWith(u'-') ? -1 : 1;
    const QString digits = zone.mid(1).remove(u':');
    // "+05:30" leaves "0530", so 5 * 3600 + 30 * 60 = 19800 seconds; "-03" has no minutes and
    // gives -10800.
    const int offset = sign * (digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QDate shownDay(const QDateTime &time)
{
    // 23:30 on May 1 at -03:00 is 02:30 UTC on May 2, so it shows as May 2.
    return time.timeSpec() == Qt::LocalTime ? time.date() : time.toUTC().date();
}

QString longDate(const QDate &date)
{
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(date, u"MMMM d, yyyy"_s);
}

QString isoText(const QDateTime &time)
{
    const QString local = time.toString(u"yyyy-MM-ddTHH:mm:ss.zzz"_s);
    switch (time.timeSpec()) {
    case Qt::LocalTime:
        return local;
    case Qt::UTC:
        return local + u"Z"_s;
    default:
        return time.toString(Qt::ISODateWithMs);
    }
}

} // namespace RecordJson
