#pragma once
// Money and stock operations are sent with a request id, so that one the server did although its
// answer was lost (a timeout, a dropped connection) is never done twice: sent again with the same
// id, the server answers with what it did the first time.

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <stdexcept>

// What the user reads when the server could not be reached for any attempt.
inline const QString kServerUnreachable =
    QStringLiteral("Could not reach the parish server. Pressing again is safe: nothing will be done twice.");

// The request ids of operations whose outcome is not known, by what they ask: pressing again for the
// same operation with the same details (the same form, or the form opened anew) repeats the same
// request; other details (an edited form) are a request of their own, and so is any press once
// the outcome is known.
namespace RequestIds {
// The id for a press asking `what` (the operation and its details, as one text).
QString forPress(const QString &what);
// The server answered `what`: done or refused, the next press is a new request.
void settled(const QString &what);
} // namespace RequestIds

// No attempt of an operation reached the server and came back.
class ServerUnreachable : public std::runtime_error
{
public:
    ServerUnreachable() : std::runtime_error(kServerUnreachable.toStdString()) {}
};

// Runs `attempt` (the same request, with the same id, every time) and, when it fails without an
// answer from the server (no connection, a timeout, a 5xx), runs it again after 1, 2 and 4 seconds
// (VELLMOOR_RETRY_DELAYS_MS, milliseconds comma separated, for tests). Throws ServerUnreachable when no
// attempt was answered; the server's refusal as it came.
QCoro::Task<QJsonValue> withRetries(std::function<QCoro::Task<QJsonValue>()> attempt);
