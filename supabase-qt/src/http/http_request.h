#pragma once
// One HTTP exchange with a service, as the client describes it and as the service answered.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <optional>

namespace Supabase {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // A write, once sent, runs to its end even when its caller has gone; a read whose
    // `owner` is destroyed is aborted.
    bool isWrite = false;
    QPointer<QObject> owner;
    // How long the exchange may stall; the client's own timeout when unset.
    std::optional<std::chrono::milliseconds> timeout;

    void setHeader(const QByteArray &name, const QByteArray &value)
    {
        for (auto &h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                h.second = value;
                return;
            }
        headers.append({name, value});
    }
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

} // namespace Supabase
