#include "my_app.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "icon_provider.h"
#include "logging.h"
#include "navigator.h"
#include "picture_cache_factory.h"
#include "routes.h"

#include <QDebug>
#include <QJSEngine>
#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace {

QString setting(const char *name, const char *builtIn)
{
    const QString fromEnvironment = qEnvironmentVariable(name);
    return fromEnvironment.isEmpty() ? QString::fromUtf8(builtIn) : fromEnvironment;
}

} // namespace

MyApp::MyApp(QObject *parent) : QObject(parent) {}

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

MyApp::Config MyApp::config()
{
    return {QUrl(setting("VELLMOOR_SUPABASE_URL", VELLMOOR_SUPABASE_URL)),
            setting("VELLMOOR_SUPABASE_ANON_KEY", VELLMOOR_SUPABASE_ANON_KEY)};
}

QCoro::Task<> MyApp::start()
{
    setStatus(Starting);
    const Config settings = config();
    if (settings.url.isEmpty() || !settings.url.isValid() || settings.url.scheme().isEmpty()) {
        setStatus(Failed, u"No backend address is configured. Set VELLMOOR_SUPABASE_URL to the "
                          u"project's address (for example http://127.0.0.1:54321)."_s);
        co_return;
    }
    if (settings.anonKey.isEmpty()) {
        setStatus(Failed, u"No public key is configured. Set VELLMOOR_SUPABASE_ANON_KEY to the "
                          u"project's anon key."_s);
        co_return;
    }
    setClient(nullptr);
    m_client = std::make_unique<Supabase::Client>(settings.url, settings.anonKey);
    try {
        co_await m_client->initialize();
    } catch (const std::exception &e) {
        m_client.reset();
        setStatus(Failed, u"The stored sign-in could not be read: "_s + QString::fromUtf8(e.what()));
        co_return;
    }
    setClient(m_client.get());
    setStatus(Ready);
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
    try {
        co_await client().auth().signOut();
    } catch (const std::exception &e) {
        // The backend could not be told (offline, say); the session is forgotten here regardless,
        // so nobody at this computer is left signed in.
        qCWarning(lcApp).noquote() << "Sign-out did not reach the backend:" << e.what();
    }
    try {
        co_await client().auth().forgetSession();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "The stored session could not be removed:" << e.what();
    }
    Navigator::instance()->clearAndOpenNamed(u"/"_s);
}

void MyApp::setStatus(Status status, const QString &errorText)
{
    m_status = status;
    m_errorText = errorText;
    Q_EMIT statusChanged();
}
