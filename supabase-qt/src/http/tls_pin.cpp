/*
 * Pins TLS connections to one server's key. forServer() builds a pin from a server URL and
 * covers() tells whether a request falls under it. createRequest() asks the pin source at each
 * request; for a covered URL it empties the CA list, so the handshake reports errors, and
 * acceptsPinnedKey() then decides whether the connection goes on. A refusal is marked on the
 * reply, where refusedKey() reads it.
 */
#include "http/tls_pin.h"

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace Supabase {

namespace {

// Set on a reply whose server showed a key other than the pinned one.
constexpr char kRefusedKey[] = "supabaseRefusedKey";

} // namespace

QString tlsPinOf(const QSslCertificate &certificate)
{
    // Qt writes a public key as its SubjectPublicKeyInfo, the form the server hashes.
    const QByteArray spki = certificate.publicKey().toDer();
    if (spki.isEmpty())
        return {};
    return u"sha256/"_s +
           QString::fromLatin1(QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toBase64());
}

TlsPin TlsPin::forServer(const QUrl &serverUrl, const QString &pin)
{
    // An empty TlsPin covers no URL, so requests then get the ordinary certificate checks.
    if (serverUrl.scheme() != u"https"_s || pin.isEmpty())
        return {};
    return {serverUrl.host(), serverUrl.port(443), pin};
}

bool TlsPin::covers(const QUrl &url) const
{
    const QString scheme = url.scheme();
    return !isEmpty() && (scheme == u"https"_s || scheme == u"wss"_s) &&
           url.host().compare(host, Qt::CaseInsensitive) == 0 && url.port(443) == port;
}

QSslConfiguration pinnedSslConfiguration(QSslConfiguration base)
{
    base.setCaCertificates({});
    return base;
}

bool acceptsPinnedKey(const QList<QSslError> &errors, const QString &pin)
{
    // all_of is true for an empty list, hence the first test. The second matters because
    // tlsPinOf() returns an empty string for a certificate without a key, which would equal an
    // empty pin.
    return !errors.isEmpty() && !pin.isEmpty() &&
           std::all_of(errors.cbegin(), errors.cend(), [&](const QSslError &e) {
               return !e.certificate().isNull() && tlsPinOf(e.certificate()) == pin;
           });
}

PinnedNetworkAccessManager::PinnedNetworkAccessManager(PinSource pinSource, QObject *parent)
    : QNetworkAccessManager(parent), m_pinSource(std::move(pinSource))
{
}

bool PinnedNetworkAccessManager::refusedKey(const QNetworkReply *reply)
{
    return reply && reply->property(kRefusedKey).toBool();
}

QNetworkReply *PinnedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                         QIODevice *outgoingData)
{
    const TlsPin pin = m_pinSource ? m_pinSource() : TlsPin();
    if (!pin.covers(request.url()))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);

    QNetworkRequest pinned(request);
    pinned.setSslConfiguration(pinnedSslConfiguration(request.sslConfiguration()));
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, pinned, outgoingData);
    // Direct: the errors are ignored, or not, before the handshake goes on.
    connect(
        reply, &QNetworkReply::sslErrors, reply,
        [reply, expected = pin.pin](const QList<QSslError> &errors) {
            if (acceptsPinnedKey(errors, expected))
                reply->ignoreSslErrors(errors);
            else
                reply->setProperty(kRefusedKey, true);
        },
        Qt::DirectConnection);
    return reply;
}

} // namespace Supabase
