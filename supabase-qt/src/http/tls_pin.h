#pragma once
// Trust in one server's own key in place of a CA chain. A parish server that makes its own
// certificate gives its devices the pin of its key; a device that has the pin accepts that key
// from that server and no other key, whoever signed it. Without a pin, certificates are checked
// against the system's CAs as usual.

#include <QList>
#include <QNetworkAccessManager>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <functional>

class QNetworkReply;
class QSslCertificate;
class QUrl;

namespace Supabase {

// "sha256/" and the standard base64 (padded) of the SHA-256 of the certificate's public key in
// DER SubjectPublicKeyInfo form, as the server prints it. Empty for a null certificate.
QString tlsPinOf(const QSslCertificate &certificate);

// A pinned server (https, host and port) and the pin of its key.
struct TlsPin {
    QString host; // empty: nothing is pinned
    int port = 443;
    QString pin; // empty: nothing is pinned

    // The pin for the server of `serverUrl`. Only https has certificates: any other URL pins nothing.
    static TlsPin forServer(const QUrl &serverUrl, const QString &pin);

    bool isEmpty() const { return host.isEmpty() || pin.isEmpty(); }
    // Whether a connection to `url` (https or wss) goes to the pinned server.
    bool covers(const QUrl &url) const;
};

// `base` for a connection to a pinned server: with an empty CA list, which also keeps Qt from
// loading the system's roots on demand, no chain ever verifies. Every handshake then reports
// errors, and the pin decides each time, even for a certificate some CA did sign.
QSslConfiguration pinnedSslConfiguration(QSslConfiguration base = QSslConfiguration::defaultConfiguration());

// Whether a pinned handshake may go on past its errors: only when there are some and each names
// a certificate whose key has `pin` (the server's certificate is its own, so every error names it).
bool acceptsPinnedKey(const QList<QSslError> &errors, const QString &pin);

// A network manager whose https requests to the pinned server trust the pinned key only. Requests
// to any other server are left as they are.
class PinnedNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    // Asked at each request, on the manager's thread, so that the pin may change at run time. A
    // source shared by managers of several threads must be safe to call from each of them.
    // A pin changed for the same server applies to connections made after the change;
    // clearConnectionCache() ends those already open.
    using PinSource = std::function<TlsPin()>;

    explicit PinnedNetworkAccessManager(PinSource pinSource, QObject *parent = nullptr);

    // Whether `reply` failed because its server's key is not the pinned one.
    static bool refusedKey(const QNetworkReply *reply);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    PinSource m_pinSource;
};

} // namespace Supabase
