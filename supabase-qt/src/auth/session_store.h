#pragma once
// Where the session (a secret: it holds the refresh token) and the PKCE verifier are kept.

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace Supabase {

class SessionStore
{
public:
    enum class Kind { Keychain, File };

    struct Options {
        QString service;       // keychain service name
        QString fileDirectory; // folder of the file store; empty: the application's data folder
    };

    virtual ~SessionStore() = default;
    virtual Kind kind() const = 0;
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    virtual QCoro::Task<> write(const QString &key, const QString &value) = 0;
    virtual QCoro::Task<> remove(const QString &key) = 0;

    // VELLMOOR_SESSION_STORE=keychain|file decides; otherwise the keychain when a keychain
    // service answers within 2 s, else the owner-only file store.
    static QCoro::Task<std::unique_ptr<SessionStore>> open(const Options &options);
};

} // namespace Supabase
