#pragma once
// Which parish server the app talks to: the environment's (tests and developers), else the one the
// user connected to (saved in the user's configuration folder), else the one built into the app.

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <utility>

class QQmlEngine;
class QJSEngine;

struct ServerAddress {
    QUrl url;        // the API address
    QString anonKey; // the project's public key
    QString tlsPin;  // "sha256/<base64>" of a self-signed certificate's key; empty: checked as usual

    bool isComplete() const { return url.isValid() && !url.host().isEmpty() && !anonKey.isEmpty(); }
    // The same server: address and key. A new pin for the same address is another server to trust.
    bool operator==(const ServerAddress &) const = default;
};

class ServerSettings : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString url READ urlText NOTIFY changed)
    Q_PROPERTY(bool pinned READ pinned NOTIFY changed)
    Q_PROPERTY(Source source READ source NOTIFY changed)
public:
    enum Source { None, Environment, Saved, BuiltIn };
    Q_ENUM(Source)

    static ServerSettings *instance();
    static ServerSettings *create(QQmlEngine *, QJSEngine *);

    // The server in force and where it comes from, found in one pass.
    struct Choice {
        Source source = None;
        ServerAddress address;
    };
    Choice choice() const;
    ServerAddress current() const { return choice().address; }
    Source source() const { return choice().source; }
    QString urlText() const { return current().url.toString(); }
    bool pinned() const { return !current().tlsPin.isEmpty(); }

    // Remembers a server the user has connected to, for this and later starts, and emits saved();
    // false, with nothing changed, when the configuration file cannot be written.
    bool save(const ServerAddress &address);

    // A connection code given on the command line, for the connect screen to offer once.
    void offerCode(const QString &code) { m_offeredCode = code; }
    QString offeredCode() const { return m_offeredCode; }
    QString takeOfferedCode() { return std::exchange(m_offeredCode, QString()); }

    // The environment variables that override everything else.
    static constexpr const char *kUrlVariable = "VELLMOOR_SUPABASE_URL";
    static constexpr const char *kAnonKeyVariable = "VELLMOOR_SUPABASE_ANON_KEY";
    static constexpr const char *kTlsPinVariable = "VELLMOOR_SUPABASE_TLS_PIN";

Q_SIGNALS:
    void changed();
    // A newly connected server was saved: the app moves to it.
    void saved();

private:
    explicit ServerSettings(QObject *parent = nullptr);
    ServerAddress savedAddress() const;

    QString m_offeredCode;
};
