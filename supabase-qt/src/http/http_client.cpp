#include "http/http_client.h"

#include "errors.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace Qt::StringLiterals;

namespace Supabase {

HttpClient::HttpClient(QNetworkAccessManager *network, std::chrono::milliseconds timeout)
    : m_network(network), m_timeout(timeout)
{
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    QNetworkRequest nr(request.url);
    for (const auto &[name, value] : std::as_const(request.headers))
        nr.setRawHeader(name, value);
    // The timeout counts from the last byte moved, so a large upload on a slow line still ends.
    nr.setTransferTimeout(int(request.timeout.value_or(m_timeout).count()));
    nr.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = nullptr;
    if (request.method == "GET")
        reply = m_network->get(nr);
    else if (request.method == "POST" && !request.body.isEmpty())
        reply = m_network->post(nr, request.body);
    else if (request.method == "PUT")
        reply = m_network->put(nr, request.body);
    else if (request.method == "DELETE" && request.body.isEmpty())
        reply = m_network->deleteResource(nr);
    else // a bodiless POST (sign-out) too: post() would warn about its missing content type
        reply = m_network->sendCustomRequest(nr, request.method, request.body);

    // The reply belongs to the network manager, which outlives every screen: a write keeps
    // running after its caller has gone. Only reads are tied to their owner.
    bool cancelled = false;
    QMetaObject::Connection ownerGone;
    if (!request.isWrite && request.owner)
        ownerGone = QObject::connect(request.owner.data(), &QObject::destroyed, reply, [reply, &cancelled] {
            cancelled = true;
            reply->abort();
        });

    co_await reply;
    QObject::disconnect(ownerGone);
    reply->deleteLater();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (cancelled)
        throw Cancelled();
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError)
            throw NetworkError(u"The request timed out."_s);
        // errorString() names the host but never the query, where a signed URL keeps its token.
        throw NetworkError(u"Network error: "_s + reply->errorString());
    }

    HttpResponse response;
    response.status = status.toInt();
    response.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers.insert(name.toLower(), value);
    co_return response;
}

} // namespace Supabase
