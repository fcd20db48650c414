/*
 * Turns pasted text into a server address by undoing one layer after another: whitespace, overall
 * shape, check characters, base64, JSON and finally the rules for the fields. A failure at any
 * layer gives nullopt, without telling which. The check is compared before the payload is decoded,
 * so a cut or mistyped code is normally turned away before any JSON is parsed.
 */
#include "connection_code.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

constexpr QLatin1StringView kPrefix{"vellmoor1-"};
constexpr qsizetype kCheckLength = 6;
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Six base64url characters keep the first 36 bits of the digest. The prefix is part of the body
// and so is covered too.
QString checkOf(const QString &body)
{
    const QByteArray digest = QCryptographicHash::hash(body.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(kBase64Url).left(kCheckLength));
}

// "sha256/" and the standard base64 of 32 bytes.
bool isPin(const QString &pin)
{
    static const QRegularExpression form(u"^sha256/[A-Za-z0-9+/]{43}=$"_s);
    return form.match(pin).hasMatch();
}

} // namespace

bool isServerUrl(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"https"_s || url.scheme() == u"http"_s) &&
           !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

std::optional<ServerAddress> decodeConnectionCode(const QString &text)
{
    QString code = text;
    code.remove(QRegularExpression(u"\\s"_s));
    static const QRegularExpression alphabet(u"^[A-Za-z0-9_-]+$"_s);
    // The shortest text let through is 10 + 2 + 6 = 18 characters: prefix, one payload character,
    // dash and check. This also keeps the dash index below in range (18 - 6 - 1 = 11).
    if (!code.startsWith(kPrefix) || code.size() < kPrefix.size() + 2 + kCheckLength ||
        !alphabet.match(code).hasMatch())
        return std::nullopt;
    // The payload may hold dashes too: the check is the last 6 characters, after their own dash.
    const qsizetype dash = code.size() - kCheckLength - 1;
    if (code.at(dash) != u'-')
        return std::nullopt;
    const QString body = code.left(dash);
    if (checkOf(body) != code.mid(dash + 1))
        return std::nullopt;

    const auto payload = QByteArray::fromBase64Encoding(body.mid(kPrefix.size()).toLatin1(),
                                                        kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(*payload, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    const QJsonObject fields = json.object();
    // A missing or non-string field becomes an empty string here. The pin is later looked up by
    // its presence, so one that is there but empty is refused, while an absent one is fine.
    ServerAddress address{QUrl(fields.value(u"url"_s).toString(), QUrl::StrictMode),
                          fields.value(u"anon"_s).toString(), fields.value(u"pin"_s).toString()};
    if (!isServerUrl(address.url) || address.anonKey.isEmpty())
        return std::nullopt;
    // A pin stands for the server's own certificate, which only https has: a pinned code for plain
    // http would silently drop what the pin promises.
    if (fields.contains(u"pin"_s) && (!isPin(address.tlsPin) || address.url.scheme() != u"https"_s))
        return std::nullopt;
    return address;
}
