#pragma once
// Sends HTTP requests with a timeout, gives up reads whose owner has gone, and sends a request
// once more when the server turned it away before running it (503 with Retry-After).

#include "http/http_request.h"

#include <QCoroTask>
#include <chrono>

class QNetworkAccessManager;

namespace Supabase {

class HttpClient
{
public:
    HttpClient(QNetworkAccessManager *network, std::chrono::milliseconds timeout);

    // The longest a request waits, as its answer's Retry-After asks, before it is sent again.
    static constexpr std::chrono::seconds kMaxRetryWait{5};

    // Any HTTP status is an answer; only a missing answer throws (NetworkError, Cancelled).
    QCoro::Task<HttpResponse> send(HttpRequest request);

    QNetworkAccessManager *network() const { return m_network; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    QCoro::Task<HttpResponse> sendOnce(HttpRequest request);

    QNetworkAccessManager *m_network;
    std::chrono::milliseconds m_timeout;
};

} // namespace Supabase
