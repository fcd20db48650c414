#pragma once
// A signed-in session as GoTrue returns it and as it is stored.

#include <QJsonObject>
#include <QString>
#include <optional>

namespace Supabase {

struct Session {
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since the epoch
    QJsonObject user;
    QJsonObject raw; // the whole JSON, `expires_at` filled in: what is stored

    QString userId() const { return user.value(QLatin1StringView("id")).toString(); }
    // True when at most `marginSeconds` of the access token's life are left at `now`.
    bool expiresWithin(qint64 marginSeconds, qint64 now) const { return expiresAt - marginSeconds <= now; }

    // A session needs access_token, refresh_token and expires_in/expires_at (as auth-js decides);
    // anything else (a bare user, as sign-up returns with confirmations on) gives nothing.
    static std::optional<Session> fromJson(const QJsonObject &json, qint64 now);
};

} // namespace Supabase
