/*
 * Chooses the session store at run time, from the environment variable or else by probing the
 * keychain, and hands sole ownership of it to the caller.
 */
#include "auth/session_store.h"

#include "auth/file_session_store.h"
#include "auth/keychain_session_store.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace Supabase {

QCoro::Task<std::unique_ptr<SessionStore>> SessionStore::open(const Options &options)
{
    const QString forced = qEnvironmentVariable("VELLMOOR_SESSION_STORE");
    const QString directory = options.fileDirectory.isEmpty()
                                  ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                  : options.fileDirectory;
    const QString service = options.service.isEmpty() ? u"vellmoor"_s : options.service;

    bool keychain = false;
    // A forced keychain skips the probe, so an absent service shows only when the store is used.
    // An unset or unrecognised value leads to the probe.
    if (forced == u"keychain"_s)
        keychain = true;
    else if (forced != u"file"_s)
        keychain = co_await KeychainSessionStore::answers(service, 2s);

    if (keychain)
        co_return std::make_unique<KeychainSessionStore>(service);
    co_return std::make_unique<FileSessionStore>(directory);
}

} // namespace Supabase
