#include "my_app.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "connection_code.h"
#include "icon_provider.h"
#include "logging.h"
#include "navigator.h"
#include "picture_cache_factory.h"
#include "routes.h"
#include "server_settings.h"

#include <QDebug>
#include <QJSEngine>
#include <QQmlEngine>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// How long a sign-out waits for the backend's answer, in the background.
constexpr std::chrono::seconds kSignOutTimeout{5};

} // namespace

MyApp::MyApp(QObject *parent) : QObject(parent)
{
    // Queued: the screen that saved the server finishes its step before the app moves on.
    connect(ServerSettings::instance(), &ServerSettings::saved, this, &MyApp::moveToSavedServer,
            Qt::QueuedConnection);
}

MyApp::~MyApp() = default;

MyApp *MyApp::instance()
{
    static MyApp *app = new MyApp;
    return app;
}

MyApp *MyApp::create(QQmlEngine *, QJSEngine *)
{
    auto *app = instance();
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

void MyApp::setUpEngine(QQmlEngine &engine)
{
    // The modules' qmldir files lie under qrc:/Vellmoor; QML files import them by name from there.
    engine.addImportPath(u"qrc:/"_s);
    Routes::install(*Navigator::instance());
    engine.addImageProvider(u"icon"_s, new IconProvider);
    // The engine keeps the factory but does not own it; one serves every engine.
    static PictureCacheFactory pictures;
    engine.setNetworkAccessManagerFactory(&pictures);
}

QCoro::Task<> MyApp::start()
{
    setStatus(Starting);
    const auto [source, server] = ServerSettings::instance()->choice();
    if (source == ServerSettings::None) {
        setStatus(NeedsServer);
        co_return;
    }
    if (!server.url.isValid() || server.url.scheme().isEmpty() || server.url.host().isEmpty()) {
        setStatus(Failed, u"No backend address is configured. Set VELLMOOR_SUPABASE_URL to the "
                          u"project's address (for example http://127.0.0.1:54321)."_s);
        co_return;
    }
    if (server.anonKey.isEmpty()) {
        setStatus(Failed, u"No public key is configured. Set VELLMOOR_SUPABASE_ANON_KEY to the "
                          u"project's anon key."_s);
        co_return;
    }
    // Screens still showing keep the client they have until the new one is ready.
    PictureCacheFactory::setPinnedServer(server.url, server.tlsPin);
    Supabase::ClientOptions options;
    options.tlsPin = server.tlsPin;
    auto fresh = std::make_unique<Supabase::Client>(server.url, server.anonKey, options);
    try {
        co_await fresh->initialize();
    } catch (const std::exception &e) {
        m_client.reset();
        setClient(nullptr);
        setStatus(Failed, u"The stored sign-in could not be read: "_s + QString::fromUtf8(e.what()));
        co_return;
    }
    m_client = std::move(fresh);
    setClient(m_client.get());
    offerConnectionCode();
    setStatus(Ready);
}

QCoro::Task<> MyApp::moveToSavedServer()
{
    std::unique_ptr<Supabase::Client> old = std::move(m_client);
    if (old) {
        // 1. Nobody stays signed in to the old server: its session leaves the store before the new
        //    server's client reads it, and is ended on the old server in the background.
        const QString accessToken = old->auth().accessToken();
        co_await forgetSession(*old);
        Supabase::Client &retired = *old;
        m_retiredClients.push_back(std::move(old));
        endOnServer(retired, accessToken);
    }
    // 2. The new server's client, which opens the start screen once ready.
    co_await start();
    // 3. The old client goes once the old screens have (the start screen replaced them) and its
    //    sign-out has ended.
    QTimer::singleShot(0, this, &MyApp::releaseRetiredClients);
}

void MyApp::releaseRetiredClients()
{
    if (m_signOutsPending == 0)
        m_retiredClients.clear();
}

void MyApp::offerConnectionCode()
{
    ServerSettings &settings = *ServerSettings::instance();
    const QString code = settings.offeredCode();
    m_connectionOffered = false;
    if (code.isEmpty())
        return;
    const auto [source, current] = settings.choice();
    if (source == ServerSettings::Environment) {
        qCWarning(lcApp) << "--connect is ignored:" << ServerSettings::kUrlVariable << "sets the server";
        settings.takeOfferedCode();
        return;
    }
    // The server in use already: nothing to ask.
    const auto offered = decodeConnectionCode(code);
    if (offered && *offered == current) {
        settings.takeOfferedCode();
        return;
    }
    m_connectionOffered = true;
}

void MyApp::retry()
{
    start();
}

void MyApp::logOut()
{
    signOutAndOpenSignIn();
}

QCoro::Task<> MyApp::signOutAndOpenSignIn()
{
    // 1. Nobody at this computer stays signed in, whatever the network does: the session is
    //    forgotten here and the start screen opens at once.
    Supabase::Client &current = client();
    const QString accessToken = current.auth().accessToken();
    QCoro::Task<> forgotten = forgetSession(current);
    Navigator::instance()->clearAndOpenNamed(u"/"_s);
    co_await std::move(forgotten);
    // 2. The backend ends it too, when it can be reached soon; otherwise the token simply expires.
    co_await endOnServer(current, accessToken);
}

QCoro::Task<> MyApp::forgetSession(Supabase::Client &client)
{
    try {
        QCoro::Task<> forgotten = client.auth().forgetSession();
        co_await std::move(forgotten);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "The stored session could not be removed:" << e.what();
    }
}

QCoro::Task<> MyApp::endOnServer(Supabase::Client &client, QString accessToken)
{
    if (accessToken.isEmpty())
        co_return;
    ++m_signOutsPending;
    try {
        QCoro::Task<> ended = client.auth().endOnServer(accessToken, kSignOutTimeout);
        co_await std::move(ended);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Sign-out did not reach the backend:" << e.what();
    }
    --m_signOutsPending;
    // Not from here: this may run inside a signal of the very client that would go.
    QTimer::singleShot(0, this, &MyApp::releaseRetiredClients);
}

void MyApp::setStatus(Status status, const QString &errorText)
{
    m_status = status;
    m_errorText = errorText;
    Q_EMIT statusChanged();
}
