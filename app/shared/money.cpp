#include "money.h"

#include "json/json.h"
#include <QRegularExpression>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// `number` is the amount in digits, a sign and at most a decimal part.
QString decorated(QString number, PesoStyle style)
{
    if (style != PesoStyle::Grouped)
        return u"₱"_s + number;
    // A comma after every run of one to three digits that is followed by whole groups of three.
    static const QRegularExpression groups(uR"((\d{1,3})(?=(\d{3})+(?!\d)))"_s);
    number.replace(groups, u"\\1,"_s);
    return u"₱ "_s + number;
}

} // namespace

QString pesoText(qint64 amount, PesoStyle style)
{
    return style == PesoStyle::TwoDecimals ? pesoText(double(amount), style)
                                           : decorated(QString::number(amount), style);
}

QString pesoText(double amount, PesoStyle style)
{
    if (style == PesoStyle::TwoDecimals)
        return decorated(QString::number(amount, 'f', 2), style);
    return decorated(QString::number(amount, 'f', 0), style);
}

QString pesoText(std::optional<qint64> balance, PesoStyle style)
{
    return balance ? pesoText(*balance, style) : decorated(u"0.00"_s, style);
}

namespace {

// The sign and digits of a typed whole number; null when the text is none.
QString wholeNumberDigits(const QString &text)
{
    // [0-9], not \d: digits of other scripts are not amounts.
    static const QRegularExpression whole(uR"(^\s*([+-]?[0-9]+)\s*$)"_s);
    const QRegularExpressionMatch match = whole.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

std::optional<qint64> parseWholeNumber(const QString &text)
{
    const QString digits = wholeNumberDigits(text);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

bool isAboveLimit(const QString &text, qint64 limit)
{
    const QString digits = wholeNumberDigits(text);
    if (digits.isNull() || digits.startsWith(u'-'))
        return false;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 10);
    return !ok || value > limit; // digits alone that do not fit 64 bits are above every limit
}

std::optional<qint64> jsonWholeNumber(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (!value.isDouble() || Supabase::Json::isReal(row, column))
        return std::nullopt;
    // Both defaults come back only for a number without a whole 64-bit value.
    const qint64 low = value.toInteger(0), high = value.toInteger(1);
    if (low != high)
        return std::nullopt;
    return low;
}
