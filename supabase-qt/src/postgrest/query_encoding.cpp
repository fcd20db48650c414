/*
 * Percent-encodes text for the different parts of a URL. The public encoders share percentEncode()
 * and differ in the punctuation they keep and in how they write a space; compactColumns() only
 * drops whitespace and leaves encoding to a later step.
 */
#include "postgrest/query_encoding.h"

#include <QStringList>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace Supabase::QueryEncoding {
namespace {

QString percentEncode(const QString &text, QByteArrayView keep, bool spaceAsPlus)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    // Works on UTF-8 bytes, so é becomes %C3%A9. Bytes from 0x80 up are always encoded.
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (alnum || (u < 0x80 && keep.contains(c))) {
            out.append(QLatin1Char(c));
        } else if (spaceAsPlus && c == ' ') {
            out.append(u'+');
        } else {
            out.append(u'%');
            out.append(QLatin1Char(kHex[u >> 4]));
            out.append(QLatin1Char(kHex[u & 0xF]));
        }
    }
    return out;
}

} // namespace

QString pathSegment(const QString &segment)
{
    // Dots are unreserved and would stay as they are, and a URL resolver would take such a segment
    // as a step in the path.
    if (segment.isEmpty() || segment == u"."_s || segment == u".."_s)
        throw std::invalid_argument("empty, \".\" or \"..\" path segment");
    return percentEncode(segment, "-._~", false);
}

QString objectPath(const QString &path)
{
    QStringList segments;
    // A leading, trailing or doubled slash yields an empty segment, so pathSegment() throws.
    for (const QString &segment : path.split(u'/'))
        segments.append(pathSegment(segment));
    return segments.join(u'/');
}

QString formComponent(const QString &text)
{
    // A space becomes "+", and a real "+" becomes %2B.
    return percentEncode(text, "*-._", true);
}

QString encodeUri(const QString &text)
{
    return percentEncode(text, ";,/?:@&=+$-_.!~*'()#", false);
}

QString compactColumns(const QString &columns)
{
    QString out;
    bool quoted = false;
    for (const QChar c : columns) {
        if (c.isSpace() && !quoted)
            continue;
        if (c == u'"')
            quoted = !quoted;
        out.append(c);
    }
    return out;
}

} // namespace Supabase::QueryEncoding
