#pragma once
// The session store in the system keychain (Secret Service, macOS Keychain, Windows Credentials).

#include "auth/session_store.h"

namespace Supabase {

class KeychainSessionStore final : public SessionStore
{
public:
    explicit KeychainSessionStore(const QString &service);

    Kind kind() const override { return Kind::Keychain; }
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;

    // True when a keychain service answers a read within `timeout` (an empty entry counts).
    static QCoro::Task<bool> answers(const QString &service, std::chrono::milliseconds timeout);

private:
    QString m_service;
};

} // namespace Supabase
