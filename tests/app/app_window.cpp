/*
 * Drives the app's QML window from a test. Both constructors prepare the environment variables and
 * call start(), which starts the app, loads Main.qml and waits for its first page. Lookups go
 * through stack() to the current page, input is sent as simulated mouse and key events, and
 * waitUntil() polls while running the event loop. signInNew() signs up through the app's client
 * and writes profile columns through serviceRequest(); SentRequests counts replies on that
 * client's network manager.
 */
#include "app_window.h"

#include "backend_client.h"
#include "client.h"
#include "http/http_client.h"
#include "message_bar.h"
#include "my_app.h"
#include "navigator.h"
#include "profile_gate.h"
#include "server_settings.h"
#include "test_backend.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlContext>
#include <QQuickStyle>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// One folder for the whole process, made on the first call and removed at exit, so windows made
// one after another share it.
QTemporaryDir &sessionFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// Walks breadth first, the list growing while the index moves along it. An item's visual parent
// can differ from its QObject parent, so childItems() is followed as well as children(), and the
// check skips items already listed.
QList<QObject *> descendants(QObject *root)
{
    QList<QObject *> found{root};
    for (int i = 0; i < found.size(); ++i) {
        for (QObject *child : found[i]->children())
            found.append(child);
        if (auto *item = qobject_cast<QQuickItem *>(found[i])) {
            for (QQuickItem *child : item->childItems())
                if (!found.contains(child))
                    found.append(child);
        }
    }
    return found;
}

} // namespace

AppWindow::AppWindow(const QString &url) : m_messages(std::make_shared<QStringList>())
{
    const TestBackend::Info backend = TestBackend::info();
    qputenv(ServerSettings::kUrlVariable, (url.isEmpty() ? backend.apiUrl.toString() : url).toUtf8());
    qputenv(ServerSettings::kAnonKeyVariable,
            backend.anonKey.isEmpty() ? "test-key" : backend.anonKey.toUtf8());
    start();
}

AppWindow::AppWindow(NoServer) : m_messages(std::make_shared<QStringList>())
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(u"Vellmoor"_s);
    qunsetenv(ServerSettings::kUrlVariable);
    qunsetenv(ServerSettings::kAnonKeyVariable);
    qunsetenv(ServerSettings::kTlsPinVariable);
    QSettings().remove(u"server"_s);
    start();
}

void AppWindow::start()
{
    QStandardPaths::setTestModeEnabled(true);
    // As the app's main() names it: QSettings keeps nothing for an app without an organization.
    QCoreApplication::setOrganizationName(u"Vellmoor"_s);
    qputenv("VELLMOOR_SESSION_STORE", "file");
    qputenv("XDG_DATA_HOME", sessionFolder().path().toUtf8());
    if (QQuickStyle::name() != u"Material"_s) // once: a second call, after QML has loaded, is refused
        QQuickStyle::setStyle(u"Material"_s);

    // Connected before MyApp starts, so messages from startup are kept too. The bar is the context
    // object and can outlive this window, so the lambda holds the shared list rather than `this`.
    auto messages = m_messages;
    QObject::connect(MessageBar::instance(), &MessageBar::currentChanged, MessageBar::instance(), [messages] {
        if (MessageBar::instance()->showing())
            messages->append(MessageBar::instance()->text());
    });

    MyApp::instance()->start();
    waitUntil([] { return MyApp::instance()->status() != MyApp::Starting; });

    m_engine = std::make_unique<QQmlApplicationEngine>();
    MyApp::setUpEngine(*m_engine);
    m_engine->load(QUrl(u"qrc:/Vellmoor/Main.qml"_s));
    if (m_engine->rootObjects().isEmpty())
        throw std::runtime_error("Main.qml did not load");
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
    m_window->resize(1280, 800);
    // An app that is not Ready ends this wait at once; a Ready one must have its first page on the
    // stack.
    waitUntil([this] { return MyApp::instance()->status() != MyApp::Ready || depth() == 1; });
}

AppWindow::~AppWindow() = default;

QQuickItem *AppWindow::stack() const
{
    return m_window->findChild<QQuickItem *>(u"stack"_s);
}

QQuickItem *AppWindow::currentPage() const
{
    return stack()->property("currentItem").value<QQuickItem *>();
}

QString AppWindow::currentScreen() const
{
    QQuickItem *page = currentPage();
    return page ? page->objectName() : QString();
}

int AppWindow::depth() const
{
    return stack()->property("depth").toInt();
}

// The first visible item, or object that is no item (a popup), wins; a hidden one is returned only
// when neither turns up, so a test can still inspect it. Page matches come before the window's
// overlays.
QObject *AppWindow::findObject(const QString &objectName) const
{
    QQuickItem *page = currentPage();
    const QList<QObject *> candidates = descendants(page ? static_cast<QObject *>(page) : m_window);
    QObject *hidden = nullptr;
    for (QObject *object : candidates) {
        if (object->objectName() != objectName)
            continue;
        auto *item = qobject_cast<QQuickItem *>(object);
        if (!item || item->isVisible())
            return object;
        hidden = object;
    }
    if (hidden)
        return hidden;
    // The window's own overlays (the message bar).
    for (QObject *object : descendants(m_window->contentItem()))
        if (object->objectName() == objectName)
            return object;
    return nullptr;
}

QQuickItem *AppWindow::find(const QString &objectName) const
{
    return qobject_cast<QQuickItem *>(findObject(objectName));
}

ProfileGate *AppWindow::profile() const
{
    QQuickItem *page = currentPage();
    return page ? page->property("profile").value<ProfileGate *>() : nullptr;
}

void AppWindow::click(QQuickItem *item)
{
    if (!item)
        throw std::runtime_error("click: no such item");
    // The click lands on the item's centre in window coordinates: a 100 by 40 item at (200, 300)
    // is clicked at (250, 320). Whatever lies on top there receives it.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void AppWindow::type(const QString &fieldObjectName, const QString &text)
{
    QQuickItem *input = find(fieldObjectName + u"Input"_s);
    if (!input)
        throw std::runtime_error("type: no field " + fieldObjectName.toStdString());
    // Key events go to whichever item has focus in the window, so this must precede them.
    input->forceActiveFocus();
    for (const QChar character : text)
        QTest::keyClick(m_window, character.toLatin1());
}

void AppWindow::pressEnter()
{
    QTest::keyClick(m_window, Qt::Key_Return);
}

// The condition is tested before the clock, so one that already holds returns true without running
// the event loop, even with a timeout of 0.
bool AppWindow::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Each of the two waits gets the full timeout, so a call can take about twice `timeoutMs`;
// openRoute() adds a third.
bool AppWindow::waitForScreen(const QString &screen, int timeoutMs)
{
    return waitUntil([&] { return currentScreen() == screen; }, timeoutMs) &&
           waitUntil([this] { return !stack()->property("busy").toBool(); }, timeoutMs);
}

bool AppWindow::waitForSettled(int timeoutMs)
{
    return waitUntil(
        [this] {
            if (stack()->property("busy").toBool())
                return false;
            // Read afresh each round, since the current page may change while waiting. A page
            // without a gate counts as loaded.
            ProfileGate *gate = profile();
            return !gate || !gate->isLoading();
        },
        timeoutMs);
}

bool AppWindow::openRoute(const QString &route, int timeoutMs)
{
    Navigator::instance()->clearAndOpenNamed(route);
    return waitForScreen(Navigator::screenForRoute(route), timeoutMs) && waitForSettled(timeoutMs);
}

SignedIn AppWindow::signInNew(const NewAccount &account)
{
    // Named for the test that made it, so that a backend log points back at the test.
    const QString test = QString::fromLatin1(QTest::currentTestFunction()).toLower();
    const QString email = TestBackend::uniqueEmail(test.isEmpty() ? u"app"_s : test);
    const QString userId = TestBackend::signUpAndIn(client(), email);
    QJsonObject columns;
    if (account.role == Role::Staff)
        columns.insert(u"permission"_s, u"granted"_s);
    else if (account.role == Role::Administrator)
        columns.insert(u"admin"_s, u"admin"_s);
    // insert() replaces a value under the same key, so this must follow the role's: Role::Staff
    // with a `permission` among its columns ends up with that one.
    for (auto column = account.columns.begin(); column != account.columns.end(); ++column)
        columns.insert(column.key(), column.value());
    if (!columns.isEmpty())
        setProfileColumns(userId, QJsonDocument(columns).toJson(QJsonDocument::Compact));
    // QVERIFY itself cannot be used here, as it returns without a value; qVerify() records the
    // failure and lets the account be returned.
    if (!account.route.isEmpty())
        QTest::qVerify(openRoute(account.route), "openRoute(account.route)",
                       qPrintable(u"the signed-in account's route "_s + account.route + u" did not settle"_s),
                       __FILE__, __LINE__);
    return {userId, email};
}

SentRequests::SentRequests(QByteArray method, QString address)
    : m_method(std::move(method)), m_address(std::move(address))
{
    m_connection = QObject::connect(client().http().network(), &QNetworkAccessManager::finished,
                                    [this](QNetworkReply *reply) {
                                        if (matches(reply))
                                            ++m_answered;
                                    });
}

SentRequests::~SentRequests()
{
    // The lambda captures `this`, so it must not stay connected once the object is gone.
    QObject::disconnect(m_connection);
}

bool SentRequests::matches(const QNetworkReply *reply) const
{
    QByteArray method;
    switch (reply->operation()) {
    case QNetworkAccessManager::GetOperation:
        method = "GET";
        break;
    case QNetworkAccessManager::PostOperation:
        method = "POST";
        break;
    case QNetworkAccessManager::PutOperation:
        method = "PUT";
        break;
    case QNetworkAccessManager::DeleteOperation:
        method = "DELETE";
        break;
    default:
        // A verb sent as a custom request, such as PATCH, has its name only in this attribute.
        method = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    }
    // Only path and query are left, such as "/rest/v1/profiles?id=eq.7", and `m_address` may match
    // any part of that.
    const QString address = reply->url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    return method == m_method && address.contains(m_address);
}

bool SentRequests::pending() const
{
    // A request's reply is the network manager's child from the moment it is sent.
    const auto replies = client().http().network()->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    // A finished reply stays a child until it is deleted, so isRunning() is needed to leave it
    // out.
    return std::any_of(replies.cbegin(), replies.cend(),
                       [this](const QNetworkReply *reply) { return reply->isRunning() && matches(reply); });
}

int SentRequests::settled(int atLeast, int timeoutMs) const
{
    // Both conditions matter: without the count, the wait could end before the first request is
    // sent; without pending(), it could miss a later one. With two sent and one answered,
    // settled(1) waits on and then gives 2.
    const bool done = AppWindow::waitUntil([&] { return answered() >= atLeast && !pending(); }, timeoutMs);
    return done ? answered() : -1;
}

QJsonObject profileColumns(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        throw std::runtime_error("profile columns are no JSON object: " + json.toStdString());
    return document.object();
}

void serviceRequest(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body)
{
    const TestBackend::Info backend = TestBackend::info();
    const QString token = TestBackend::signToken(
        {{u"role"_s, u"service_role"_s}, {u"exp"_s, QDateTime::currentSecsSinceEpoch() + 3600}});
    // A client of its own, so the app's signed-in session is not touched; its token lasts an hour
    // (3600 seconds).
    Supabase::Client service(backend.apiUrl, token);
    Supabase::HttpRequest request;
    request.method = method;
    request.url = service.serviceUrl(pathAndQuery);
    request.body = body;
    request.isWrite = method != "GET";
    request.setHeader("Content-Type", "application/json");
    const Supabase::HttpResponse response = TestBackend::wait(service.send(request));
    if (response.status >= 300)
        throw std::runtime_error("service request failed: " + response.body.toStdString());
}

void setProfileColumns(const QString &userId, const QByteArray &columnsJson)
{
    serviceRequest("PATCH", u"/rest/v1/profiles?id=eq."_s + userId, columnsJson);
}
