#include "http/http_client.h"

#include "errors.h"
#include "http/tls_pin.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDateTime>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimeZone>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace Supabase {

namespace {

// How long a 503 asks its client to wait (Retry-After: seconds or an HTTP date), at most
// kMaxRetryWait; nullopt when it does not ask to be tried again.
std::optional<std::chrono::milliseconds> retryWait(const HttpResponse &response)
{
    const auto header = response.headers.constFind("retry-after");
    if (response.status != 503 || header == response.headers.constEnd())
        return std::nullopt;
    const QByteArray value = header->trimmed();
    std::chrono::milliseconds wait{0};
    bool isNumber = false;
    if (const qint64 seconds = value.toLongLong(&isNumber); isNumber && seconds >= 0) {
        wait = std::chrono::seconds(std::min<qint64>(seconds, HttpClient::kMaxRetryWait.count()));
    } else {
        // An HTTP date is always in GMT, in this one form (RFC 9110, IMF-fixdate).
        QDateTime when =
            QLocale::c().toDateTime(QString::fromLatin1(value), u"ddd, dd MMM yyyy HH:mm:ss 'GMT'"_s);
        if (!when.isValid())
            return std::nullopt;
        when.setTimeZone(QTimeZone::utc());
        wait = std::chrono::milliseconds(std::max<qint64>(0, QDateTime::currentDateTimeUtc().msecsTo(when)));
    }
    return std::min<std::chrono::milliseconds>(wait, HttpClient::kMaxRetryWait);
}

} // namespace

HttpClient::HttpClient(QNetworkAccessManager *network, std::chrono::milliseconds timeout)
    : m_network(network), m_timeout(timeout)
{
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    const bool owned = !request.owner.isNull();
    HttpResponse response = co_await sendOnce(request);
    // A server that turns a request away with Retry-After did not run it (the local backend's
    // queue was full): sending it once more is safe, for a write too.
    if (const auto wait = retryWait(response)) {
        co_await QCoro::sleepFor(*wait);
        if (!request.isWrite && owned && request.owner.isNull())
            throw Cancelled();
        response = co_await sendOnce(std::move(request));
    }
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::sendOnce(HttpRequest request)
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
        if (PinnedNetworkAccessManager::refusedKey(reply))
            throw CertificateMismatch();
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
