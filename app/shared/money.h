#pragma once
// Whole peso amounts: the grouped text the funds screens show, and the whole numbers the forms
// read from what was typed and the records read from rows.

#include <QJsonObject>
#include <QString>
#include <optional>

// "₱ " and the amount with a comma before every group of three digits, the minus sign (if any)
// before the digits: -1234567 gives "₱ -1,234,567".
QString pesoAmount(qint64 amount);

// Base-10 digits with at most one leading sign, spaces around them ignored; anything else
// (empty, decimals, separators, letters, a number beyond 64 bits) gives nothing.
std::optional<qint64> parseWholeNumber(const QString &text);

// A column holding a JSON integer; a number written with a decimal point or an exponent, any
// other type, null or a missing key gives nothing.
std::optional<qint64> jsonWholeNumber(const QJsonObject &row, const QString &column);
