/*
 * Turns GoTrue's JSON into a Session, checking the required fields before it fills in the rest.
 */
#include "auth/session.h"

using namespace Qt::StringLiterals;

namespace Supabase {

std::optional<Session> Session::fromJson(const QJsonObject &json, qint64 now)
{
    Session s;
    s.accessToken = json.value(u"access_token"_s).toString();
    s.refreshToken = json.value(u"refresh_token"_s).toString();
    const QJsonValue expiresAt = json.value(u"expires_at"_s);
    const QJsonValue expiresIn = json.value(u"expires_in"_s);
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() ||
        (!expiresAt.isDouble() && !expiresIn.isDouble()))
        return std::nullopt;
    // An absolute expires_at wins; otherwise now = 1000 with expires_in = 3600 gives 4600.
    s.expiresAt = expiresAt.isDouble() ? qint64(expiresAt.toDouble()) : now + qint64(expiresIn.toDouble());
    s.user = json.value(u"user"_s).toObject();
    s.raw = json;
    // Stored as an absolute time, so parsing raw again later does not restart the lifetime.
    s.raw.insert(u"expires_at"_s, s.expiresAt);
    return s;
}

} // namespace Supabase
