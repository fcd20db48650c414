#pragma once
// Sends HTTP requests with a timeout, and gives up reads whose owner has gone.

#include "http/http_request.h"

#include <QCoroTask>
#include <chrono>

class QNetworkAccessManager;

namespace Supabase {

class HttpClient
{
public:
    HttpClient(QNetworkAccessManager *network, std::chrono::milliseconds timeout);

    // Any HTTP status is an answer; only a missing answer throws (NetworkError, Cancelled).
    QCoro::Task<HttpResponse> send(HttpRequest request);

    QNetworkAccessManager *network() const { return m_network; }
    std::chrono::milliseconds timeout() const { return m_timeout; }

private:
    QNetworkAccessManager *m_network;
    std::chrono::milliseconds m_timeout;
};

} // namespace Supabase
