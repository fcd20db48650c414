#pragma once
// The throwaway backend the CTest fixture started, and what the client tests do with it.

#include "auth/auth.h"
#include "client.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QUrl>
#include <exception>
#include <memory>
#include <optional>

namespace TestBackend {

struct Info {
    QUrl apiUrl;
    QString anonKey;
    QString tlsPin; // a backend serving with a certificate of its own
    QString dataDir;
    QString backendBin;
};

// From VELLMOOR_TEST_BACKEND_JSON etc.; QSKIP-worthy empty apiUrl when not run under the fixture.
Info info();

// A client with its own file session store in `storeDir`.
std::unique_ptr<Supabase::Client> makeClient(const QString &storeDir,
                                             const Supabase::ClientOptions &base = {});

// A fresh address for a new account.
QString uniqueEmail(const QString &prefix);
inline const QString kPassword = QStringLiteral("correct horse 42");

// Signs up and signs in a new member on `client`; returns the user id.
QString signUpAndIn(Supabase::Client &client, const QString &email);

// Runs the backend's admin command line on the fixture's data folder (user grant-staff ...).
void admin(const QStringList &arguments);

// Runs `task` to its end in a nested event loop and rethrows its exception (QCoro 0.8's
// waitFor never returns when the task throws).
template <typename T> T wait(QCoro::Task<T> &&task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto runner = run();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void wait(QCoro::Task<> &&task)
{
    auto wrapped = [](QCoro::Task<> inner) -> QCoro::Task<bool> {
        co_await std::move(inner);
        co_return true;
    };
    wait(wrapped(std::move(task)));
}

// An HS256 token signed with the fixture's JWT secret, for tests that need an expired one.
QString signToken(const QJsonObject &claims);

} // namespace TestBackend
