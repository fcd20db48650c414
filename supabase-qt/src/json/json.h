#pragma once
// JSON in and out of the services, keeping whether a number was written as an integer or not.
//
// QJsonValue stores every whole number as an integer, so `1500.00` (a numeric column) and `1500`
// (an integer column) look the same after QJsonDocument::fromJson. Records that must tell them
// apart (an allocation's amount is a real number) ask isReal(). To make that possible, parse()
// notes in each object the names of its members whose number was written with a decimal point or
// an exponent but has a whole value, under the reserved member kRealMembers ("$real": PostgreSQL
// column names cannot start with "$" unquoted). Non-whole numbers need no note: they stay doubles.
// serialize() leaves the note out, so rows can be sent back as they came.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace Supabase::Json {

inline constexpr QLatin1StringView kRealMembers{"$real"};

// Throws Supabase::BadResponse when the text is not JSON.
QJsonValue parse(const QByteArray &text);

// The object an error answer carries, or an empty one when its body is not a JSON object:
// the status alone must then tell what went wrong.
QJsonObject parseErrorBody(const QByteArray &text);

// True when the member is a number written with a decimal point or an exponent.
bool isReal(const QJsonObject &object, const QString &member);

// Compact JSON, without the notes of parse().
QByteArray serialize(const QJsonValue &value);

} // namespace Supabase::Json
