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

// How long a sign-out waits for the backend's answer, in the background.
constexpr std::chrono::seconds kSignOutTimeout{5};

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
    // 1. Nobody at this computer stays signed in, whatever the network does: the session is
    //    forgotten here and the start screen opens at once.
    const QString accessToken = client().auth().accessToken();
    QCoro::Task<> forgotten = client().auth().forgetSession();
    Navigator::instance()->clearAndOpenNamed(u"/"_s);
    try {
        co_await std::move(forgotten);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "The stored session could not be removed:" << e.what();
    }
    if (accessToken.isEmpty())
        co_return;
    // 2. The backend ends it too, when it can be reached soon; otherwise the token simply expires.
    ++m_signOutsPending;
    try {
        QCoro::Task<> ended = client().auth().endOnServer(accessToken, kSignOutTimeout);
        co_await std::move(ended);
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << "Sign-out did not reach the backend:" << e.what();
    }
    --m_signOutsPending;
}

void MyApp::setStatus(Status status, const QString &errorText)
{
    m_status = status;
    m_errorText = errorText;
    Q_EMIT statusChanged();
}
