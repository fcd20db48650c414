#pragma once
// Whole peso amounts: the grouped text the funds screens show, and the whole numbers the forms
// read from what was typed and the records read from rows.

#include <QJsonObject>
#include <QString>
#include <limits>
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

// The largest whole numbers the database's columns hold, which the forms check before sending.
namespace Limit {
// `integer`: an item's quantity, a history entry's, an allocation's quantities.
inline constexpr qint64 quantity = std::numeric_limits<qint32>::max();
// `numeric(12, 2)`: the whole pesos of an allocation's `funds_allocated`.
inline constexpr qint64 allocationAmount = 9'999'999'999;
// `bigint`: the church's total funds, and so the most an addition can bring them to.
inline constexpr qint64 fundsTotal = std::numeric_limits<qint64>::max();
} // namespace Limit

// A text parseWholeNumber reads as a number above `limit`, and one of the same form with more
// digits than 64 bits hold.
bool isAboveLimit(const QString &text, qint64 limit);

// A column holding a JSON integer; a number written with a decimal point or an exponent, any
// other type, null or a missing key gives nothing.
std::optional<qint64> jsonWholeNumber(const QJsonObject &row, const QString &column);
