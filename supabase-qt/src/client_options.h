#pragma once
// The choices a Client is made with besides its URL and key.

#include <QList>
#include <QString>
#include <chrono>

namespace Supabase {

struct ClientOptions {
    std::chrono::milliseconds timeout{30000}; // every HTTP request
    QString sessionStoreDirectory;            // file store folder; empty: app data folder
    QString keychainService = QStringLiteral("vellmoor");
    std::chrono::milliseconds refreshTick{30000}; // how often the session's expiry is checked
    qint64 refreshMarginSeconds = 90;             // refresh when this little life is left
    // Realtime: reconnect delays (the last repeats), heartbeat period, join timeout.
    QList<std::chrono::milliseconds> reconnectDelays{
        std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(5000),
        std::chrono::milliseconds(10000)};
    std::chrono::milliseconds heartbeatInterval{25000};
    std::chrono::milliseconds joinTimeout{10000};
    // The pin ("sha256/<base64>") of the key of a server that made its own certificate: that key
    // is trusted, and only it. Empty: certificates are checked against the system's CAs.
    QString tlsPin;
};

} // namespace Supabase
