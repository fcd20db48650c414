#pragma once
// Whole peso amounts: the grouped text the funds screens show, and the whole numbers the forms
// read from what was typed and the records read from rows.

#include <QJsonObject>
#include <QString>
#include <optional>

// How a screen shows an amount of pesos; each screen keeps the look it has always had.
enum class PesoStyle {
    Grouped,     // "₱ " and a comma before every group of three digits, the sign before the digits:
                 // -1234567 gives "₱ -1,234,567" (the funds screens)
    Plain,       // "₱1234567" (the allocation form, a stipend balance)
    TwoDecimals, // "₱1500.00" (an allocation's card)
};
QString pesoText(qint64 amount, PesoStyle style);
QString pesoText(double amount, PesoStyle style);
// A balance that has never been set reads "₱0.00".
QString pesoText(std::optional<qint64> balance, PesoStyle style);

// Base-10 digits with at most one leading sign, spaces around them ignored; anything else
// (empty, decimals, separators, letters, a number beyond 64 bits) gives nothing.
std::optional<qint64> parseWholeNumber(const QString &text);

// A column holding a JSON integer; a number written with a decimal point or an exponent, any
// other type, null or a missing key gives nothing.
std::optional<qint64> jsonWholeNumber(const QJsonObject &row, const QString &column);
