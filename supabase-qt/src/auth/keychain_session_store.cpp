/*
 * Each operation starts an asynchronous QtKeychain job, suspends the calling coroutine until the
 * job's finished signal, then turns the job's error into a result or an exception. makeJob
 * configures the jobs alike, and answers lets a caller find out whether a keychain works before
 * building a store on it.
 */
#include "auth/keychain_session_store.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace Supabase {
namespace {

template <typename J> J *makeJob(const QString &service, const QString &key)
{
    auto *job = new J(service);
    // The callers still read error() and textData() after finished, so the job must outlive that
    // signal; whoever calls this has to release it.
    job->setAutoDelete(false);
    // Never let QtKeychain fall back to its plaintext QSettings file: that is what we avoid.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

} // namespace

KeychainSessionStore::KeychainSessionStore(const QString &service) : m_service(service) {}

QCoro::Task<bool> KeychainSessionStore::answers(const QString &service, std::chrono::milliseconds timeout)
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(service, u"probe"_s);
    job->start();
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, timeout);
    // A job that has not answered may still finish later; it then deletes itself.
    if (!finished) {
        job->setAutoDelete(true);
        co_return false;
    }
    const QKeychain::Error error = job->error();
    job->deleteLater();
    // The probed entry need not exist: EntryNotFound proves that the service answered just as
    // NoError does.
    co_return error == QKeychain::NoError || error == QKeychain::EntryNotFound;
}

QCoro::Task<std::optional<QString>> KeychainSessionStore::read(const QString &key)
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    // deleteLater() only queues the deletion for the event loop, so the job can still be read
    // below, where nothing suspends.
    job->deleteLater();
    // A missing entry is the ordinary case of nothing stored; other errors throw, so a failing
    // keychain is not mistaken for an empty one.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw std::runtime_error("cannot read the session from the keychain");
    co_return job->textData();
}

QCoro::Task<> KeychainSessionStore::write(const QString &key, const QString &value)
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
    if (job->error() != QKeychain::NoError)
        throw std::runtime_error("cannot write the session to the keychain");
}

QCoro::Task<> KeychainSessionStore::remove(const QString &key)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
}

} // namespace Supabase
