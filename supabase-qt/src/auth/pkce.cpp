/*
 * Makes the PKCE strings from the system's random generator and SHA-256; the challenge depends on
 * the verifier alone.
 */
#include "auth/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace Supabase::Pkce {

QString makeVerifier()
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    QString verifier;
    verifier.reserve(64);
    // The alphabet has 66 characters; subtracting 1 from sizeof leaves out the terminating zero,
    // so the index runs from 0 to 65.
    for (int i = 0; i < 64; ++i)
        verifier.append(
            QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet - 1))]));
    return verifier;
}

QString challenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace Supabase::Pkce
