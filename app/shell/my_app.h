#pragma once
// The app root's start-up: configuration, the one backend client and its stored session, and
// what the window shows when they cannot be had.

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <vector>

class QQmlEngine;
class QJSEngine;

namespace Supabase {
class Client;
}

class MyApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    // A connection code for another server came on the command line: the window offers it over the
    // start screen.
    Q_PROPERTY(bool connectionOffered READ connectionOffered NOTIFY statusChanged)
public:
    // NeedsServer: no server is configured anywhere; the window asks for one.
    enum Status { Starting, Ready, Failed, NeedsServer };
    Q_ENUM(Status)

    // What every engine showing the app needs: the module import path, the icon provider and the
    // network access through the picture cache.
    static void setUpEngine(QQmlEngine &engine);

    ~MyApp() override;
    static MyApp *instance();
    static MyApp *create(QQmlEngine *, QJSEngine *);

    Status status() const { return m_status; }
    QString errorText() const { return m_errorText; }
    bool connectionOffered() const { return m_connectionOffered; }

    // Makes the client of the configured server and loads the stored session; status ends Ready,
    // Failed or NeedsServer. A newly saved server restarts it, signed out of the old one.
    QCoro::Task<> start();
    Q_INVOKABLE void retry();
    // "Logout": forgets the session here and opens the start screen at once, then ends the
    // session on the backend in the background, giving up after a few seconds.
    Q_INVOKABLE void logOut();
    // A sign-out still waiting for the backend's answer.
    bool signOutPending() const { return m_signOutsPending > 0; }

Q_SIGNALS:
    void statusChanged();

private:
    explicit MyApp(QObject *parent = nullptr);
    void setStatus(Status status, const QString &errorText = {});
    QCoro::Task<> signOutAndOpenSignIn();
    QCoro::Task<> moveToSavedServer();
    // Forgets `client`'s stored session; a failure is logged.
    static QCoro::Task<> forgetSession(Supabase::Client &client);
    // Ends a session on `client`'s server, giving up after a few seconds; a failure is logged.
    QCoro::Task<> endOnServer(Supabase::Client &client, QString accessToken);
    void offerConnectionCode();
    bool m_connectionOffered = false;
    // The clients of servers left behind go once none of their sign-outs is still waiting.
    void releaseRetiredClients();
    int m_signOutsPending = 0;

    std::unique_ptr<Supabase::Client> m_client;
    std::vector<std::unique_ptr<Supabase::Client>> m_retiredClients;
    Status m_status = Starting;
    QString m_errorText;
};
