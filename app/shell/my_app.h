#pragma once
// The app root's start-up: configuration, the one backend client and its stored session, and
// what the window shows when they cannot be had.

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <memory>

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
public:
    enum Status { Starting, Ready, Failed };
    Q_ENUM(Status)

    struct Config {
        QUrl url;
        QString anonKey;
    };
    // The build's settings, each overridden by the environment variable of the same name.
    static Config config();

    // What every engine showing the app needs: the module import path, the icon provider and the
    // network access through the picture cache.
    static void setUpEngine(QQmlEngine &engine);

    ~MyApp() override;
    static MyApp *instance();
    static MyApp *create(QQmlEngine *, QJSEngine *);

    Status status() const { return m_status; }
    QString errorText() const { return m_errorText; }

    // Makes the client and loads the stored session; status ends Ready or Failed.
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
    int m_signOutsPending = 0;

    std::unique_ptr<Supabase::Client> m_client;
    Status m_status = Starting;
    QString m_errorText;
};
