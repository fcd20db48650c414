#pragma once
// The PKCE pair of a sign-up: a random verifier kept locally, its S256 challenge sent to GoTrue.

#include <QString>

namespace Supabase::Pkce {

QString makeVerifier();                     // 64 characters of RFC 7636's unreserved set
QString challenge(const QString &verifier); // unpadded base64url(SHA-256(verifier))

} // namespace Supabase::Pkce
