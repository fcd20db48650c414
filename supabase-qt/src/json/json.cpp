/*
 * Reads and writes JSON while remembering which whole numbers were written as reals. parse() first
 * turns such numbers into marked strings, lets Qt parse the text, then restore() turns the marks
 * inside objects and arrays back into numbers and notes the object members under kRealMembers.
 * isReal() reads that note, and serialize() strips it again at every depth.
 */
#include "json.h"

#include "errors.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Supabase::Json {
namespace {

// JSON text can only carry NUL escaped, and PostgreSQL text never holds NUL, so a string that
// starts with it cannot come from the server: it marks a number we hid from Qt's parser.
constexpr char16_t kMark = u'\0';

bool collapsesToInteger(const QByteArray &token)
{
    bool ok = false;
    const double d = token.toDouble(&ok);
    return ok && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18;
}

// Rewrites each whole-valued number written with '.', 'e' or 'E' into the marked string
// "\u0000<number>"; returns an empty array when there is none, the common case.
QByteArray hideWholeReals(const QByteArray &text)
{
    QByteArray out;
    qsizetype copied = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (inString) {
            // Skips the escaped character, so that \" does not end the string and digits inside
            // strings are never rewritten.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9'))
            continue;
        qsizetype end = i;
        bool real = false;
        while (end < text.size() && QByteArrayView("0123456789+-.eE").contains(text.at(end))) {
            real = real || text.at(end) == '.' || text.at(end) == 'e' || text.at(end) == 'E';
            ++end;
        }
        const QByteArray token = text.mid(i, end - i);
        if (real && collapsesToInteger(token)) {
            // `copied` is the end of the last rewritten number: the untouched text since then goes
            // out first, then the marked string.
            out += QByteArrayView(text).sliced(copied, i - copied);
            out += "\"\\u0000" + token + '"';
            copied = end;
        }
        // The loop's own ++i then lands on the first character after the number.
        i = end - 1;
    }
    // A rewritten number ends past position 0, so zero can only mean that nothing was rewritten.
    if (copied == 0)
        return {};
    out += QByteArrayView(text).sliced(copied);
    return out;
}

bool isMarked(const QJsonValue &v)
{
    return v.isString() && v.toString().startsWith(QChar(kMark));
}

double markedNumber(const QJsonValue &v)
{
    return v.toString().mid(1).toDouble();
}

QJsonValue restore(const QJsonValue &v);

QJsonObject restoreObject(const QJsonObject &object)
{
    QJsonObject result;
    QJsonArray reals;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Only members of this object are noted here; a nested object gets its own note through
        // restore().
        if (isMarked(*it)) {
            result.insert(it.key(), markedNumber(*it));
            reals.append(it.key());
        } else {
            result.insert(it.key(), restore(*it));
        }
    }
    if (!reals.isEmpty())
        result.insert(kRealMembers, reals);
    return result;
}

QJsonValue restore(const QJsonValue &v)
{
    if (v.isObject())
        return restoreObject(v.toObject());
    if (v.isArray()) {
        QJsonArray result;
        // Array elements get their number back but no note, since a note holds member names.
        for (const QJsonValue e : v.toArray())
            result.append(isMarked(e) ? QJsonValue(markedNumber(e)) : restore(e));
        return result;
    }
    return v;
}

QJsonValue strip(const QJsonValue &v)
{
    if (v.isObject()) {
        QJsonObject o = v.toObject();
        // Removed before the loop starts, because removing a member would invalidate the iterator.
        // The work is on a copy; the caller's value keeps its note.
        o.remove(kRealMembers);
        for (auto it = o.begin(); it != o.end(); ++it)
            if (it->isObject() || it->isArray())
                *it = strip(*it);
        return o;
    }
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (auto it = a.begin(); it != a.end(); ++it)
            if (it->isObject() || it->isArray())
                *it = strip(*it);
        return a;
    }
    return v;
}

} // namespace

QJsonValue parse(const QByteArray &text)
{
    const QByteArray hidden = hideWholeReals(text);
    const bool anyHidden = !hidden.isEmpty();
    // QJsonDocument only takes an object or an array at the top; wrap so scalars (rpc) parse too.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson("[" + (anyHidden ? hidden : text) + "]", &error);
    // The size test refuses text that is valid only inside the wrapping brackets: an empty body
    // gives 0 elements and "1,2" gives 2.
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        throw BadResponse(u"The service answered with malformed JSON: "_s + error.errorString());
    const QJsonValue value = doc.array().at(0);
    return anyHidden ? restore(value) : value;
}

QJsonObject parseErrorBody(const QByteArray &text)
{
    try {
        return parse(text).toObject();
    } catch (const BadResponse &) {
        return {};
    }
}

bool isReal(const QJsonObject &object, const QString &member)
{
    const QJsonValue v = object.value(member);
    // A missing member is undefined, not a double, so it gives false like a string or null does.
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != std::floor(d))
        return true;
    return object.value(kRealMembers).toArray().contains(QJsonValue(member));
}

QByteArray serialize(const QJsonValue &value)
{
    const QJsonValue clean = strip(value);
    if (clean.isObject())
        return QJsonDocument(clean.toObject()).toJson(QJsonDocument::Compact);
    if (clean.isArray())
        return QJsonDocument(clean.toArray()).toJson(QJsonDocument::Compact);
    // A scalar is written as a one-element array and loses its brackets: [5] becomes 5.
    QByteArray wrapped = QJsonDocument(QJsonArray{clean}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace Supabase::Json
