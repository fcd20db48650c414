/*
 * Keeps one id per operation until its outcome is known, and repeats an attempt that got no
 * answer. forPress() makes or reuses the id and settled() drops it. withRetries() never touches
 * the ids, so its caller must put the id into the attempt and call settled() itself. The ids live
 * in memory and end with the process.
 */
#include "request_id.h"

#include "errors.h"
#include "logging.h"

#include <QCoroTimer>
#include <QHash>
#include <QUuid>
#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// A failure that says nothing of whether the server acted: the same request may be sent again.
bool unanswered(const std::exception_ptr &failure)
{
    // Rethrowing lets the catch clauses sort the failure by type. The first match wins, so a
    // derived type must stay ahead of its base.
    try {
        std::rethrow_exception(failure);
    } catch (const Supabase::CertificateMismatch &) {
        return false; // not the parish's server: trying again changes nothing
    } catch (const Supabase::NetworkError &) {
        return true;
    } catch (const Supabase::Error &e) {
        return e.status() >= 500;
    } catch (...) {
        return false;
    }
}

// The waits before each further attempt.
QList<std::chrono::milliseconds> retryDelays()
{
    const QString configured = qEnvironmentVariable("VELLMOOR_RETRY_DELAYS_MS");
    if (configured.isEmpty())
        return {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
    QList<std::chrono::milliseconds> delays;
    // "10,20" allows three attempts in all. A part that is not a number reads as 0, a retry
    // without a wait.
    for (const QString &part : configured.split(u','))
        delays.append(std::chrono::milliseconds(part.trimmed().toLongLong()));
    return delays;
}

} // namespace

namespace RequestIds {

namespace {
QHash<QString, QString> &unsettled()
{
    static QHash<QString, QString> ids;
    return ids;
}
} // namespace

QString forPress(const QString &what)
{
    // The lookup inserts an empty entry for a new operation, and the reference lets the id made
    // below be stored in it.
    QString &id = unsettled()[what];
    if (id.isEmpty())
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return id;
}

void settled(const QString &what)
{
    unsettled().remove(what);
}

} // namespace RequestIds

QCoro::Task<QJsonValue> withRetries(std::function<QCoro::Task<QJsonValue>()> attempt)
{
    const QList<std::chrono::milliseconds> delays = retryDelays();
    for (qsizetype tried = 0;; ++tried) {
        // The failure is carried out of the handler because C++ forbids co_await inside a catch
        // block, and the wait below needs one.
        std::exception_ptr failure;
        try {
            QCoro::Task<QJsonValue> sent = attempt();
            co_return co_await std::move(sent);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!unanswered(failure))
            std::rethrow_exception(failure);
        // With three delays there are four attempts: tried 0, 1 and 2 each wait and go round
        // again, and tried 3 ends here.
        if (tried >= delays.size())
            throw ServerUnreachable();
        qCInfo(lcApp).noquote() << u"No answer from the server; the same request goes again in %1 ms"_s.arg(
            delays.at(tried).count());
        co_await QCoro::sleepFor(delays.at(tried));
    }
}
