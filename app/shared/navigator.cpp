/*
 * Turns screens' navigation calls into signals and keeps no stack of its own. A route name is
 * looked up to a screen name and that to a URL, while push() starts from the screen name. The
 * route table must be set first, since until then every name is unknown. The From variants first
 * check that the caller still belongs to the current screen.
 */
#include "navigator.h"

#include "logging.h"

#include <QDebug>
#include <QJSEngine>
#include <QQmlEngine>

using namespace Qt::StringLiterals;

Navigator::Navigator(QObject *parent) : QObject(parent) {}

Navigator *Navigator::instance()
{
    static Navigator *navigator = new Navigator;
    return navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *)
{
    auto *navigator = instance();
    QJSEngine::setObjectOwnership(navigator, QJSEngine::CppOwnership);
    return navigator;
}

void Navigator::setRouteTable(QList<Route> routes, QHash<QString, QUrl> screenUrls)
{
    m_routes = std::move(routes);
    m_screenUrls = std::move(screenUrls);
}

const QList<Route> &Navigator::routes()
{
    return instance()->m_routes;
}

QString Navigator::screenForRoute(const QString &route)
{
    // The first entry with the name wins if a route is listed twice.
    for (const Route &entry : routes()) {
        if (entry.name == route)
            return entry.screen;
    }
    return {};
}

QUrl Navigator::screenUrl(const QString &screen)
{
    return instance()->m_screenUrls.value(screen);
}

bool Navigator::pushNamed(const QString &route)
{
    return requestNamed(Push, route);
}

bool Navigator::replaceNamed(const QString &route)
{
    return requestNamed(Replace, route);
}

bool Navigator::clearAndOpenNamed(const QString &route)
{
    return requestNamed(ClearAndOpen, route);
}

bool Navigator::push(const QString &screen, const QVariantMap &properties)
{
    const QUrl url = screenUrl(screen);
    if (url.isEmpty()) {
        qCWarning(lcNavigation).noquote() << "No screen named" << screen;
        return false;
    }
    Q_EMIT navigationRequested(Push, url, properties);
    return true;
}

void Navigator::pop()
{
    // The empty URL and properties only fill the signal's signature; a pop names no target.
    Q_EMIT navigationRequested(Pop, {}, {});
}

void Navigator::openDrawer(Drawer drawer)
{
    Q_EMIT drawerRequested(drawer);
}

void Navigator::setCurrentScreen(QObject *screen)
{
    if (screen == m_currentScreen)
        return;
    // Held in a QPointer, so a destroyed screen reads as null and isCurrent() then returns false
    // for every part.
    m_currentScreen = screen;
    Q_EMIT currentScreenChanged();
}

bool Navigator::isCurrent(const QObject *part) const
{
    if (!m_currentScreen)
        return false;
    // Climbs the QObject parents, so a state object counts only if its parent chain reaches the
    // screen. A null part gives false.
    for (const QObject *object = part; object; object = object->parent()) {
        if (object == m_currentScreen)
            return true;
    }
    return false;
}

bool Navigator::pushNamedFrom(const QObject *from, const QString &route)
{
    // The check comes first, so a stale caller gets only the info line and its route is never
    // looked up.
    return stillCurrent(from, "push") && pushNamed(route);
}

bool Navigator::replaceNamedFrom(const QObject *from, const QString &route)
{
    return stillCurrent(from, "replace") && replaceNamed(route);
}

bool Navigator::popFrom(const QObject *from)
{
    if (!stillCurrent(from, "pop"))
        return false;
    pop();
    // True means the request was emitted; nothing here reports what the receiver did with it.
    return true;
}

bool Navigator::stillCurrent(const QObject *from, const char *operation) const
{
    if (isCurrent(from))
        return true;
    qCInfo(lcNavigation).noquote() << "No" << operation << "from a screen that is no longer on top";
    return false;
}

bool Navigator::requestNamed(Operation operation, const QString &route)
{
    const QString screen = screenForRoute(route);
    // An unknown route ends here with a warning and no signal, so the stack stays as it is.
    if (screen.isEmpty()) {
        qCWarning(lcNavigation).noquote() << "No route named" << route;
        return false;
    }
    Q_EMIT navigationRequested(operation, screenUrl(screen), {});
    return true;
}
