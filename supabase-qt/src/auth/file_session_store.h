#pragma once
// The session store for machines without a keychain: one owner-only (0600) file per key.

#include "auth/session_store.h"

namespace Supabase {

class FileSessionStore final : public SessionStore
{
public:
    explicit FileSessionStore(const QString &directory);

    Kind kind() const override { return Kind::File; }
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<> write(const QString &key, const QString &value) override;
    QCoro::Task<> remove(const QString &key) override;

    QString pathFor(const QString &key) const; // throws std::invalid_argument for a key that is no plain name

private:
    QString m_directory;
};

} // namespace Supabase
