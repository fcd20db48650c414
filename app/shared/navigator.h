#pragma once
// The app's one navigation stack as screens drive it: the named routes, the direct openings and the
// window's two drawers. The window gives it the route table; screens only name routes and screens.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

struct Route {
    QString name;   // as screens name it, e.g. "/home"
    QString screen; // the screen it opens, e.g. "HomePage"
};

class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The screen on top of the stack, as the window that shows it says.
    Q_PROPERTY(QObject *currentScreen READ currentScreen WRITE setCurrentScreen NOTIFY currentScreenChanged)
public:
    enum Operation { Push, Replace, ClearAndOpen, Pop };
    Q_ENUM(Operation)
    enum Drawer { MemberDrawer, AdminDrawer };
    Q_ENUM(Drawer)

    static Navigator *instance();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    // The named routes and where each screen's view lives, as the window that shows them knows.
    void setRouteTable(QList<Route> routes, QHash<QString, QUrl> screenUrls);
    static const QList<Route> &routes();
    // The screen a route name opens; empty when there is no such route.
    Q_INVOKABLE static QString screenForRoute(const QString &route);
    // Where a screen's view lives; empty for a name that is no screen.
    Q_INVOKABLE static QUrl screenUrl(const QString &screen);

    // Named routes. An unknown name opens nothing and is logged; the return says which it was.
    Q_INVOKABLE bool pushNamed(const QString &route);
    Q_INVOKABLE bool replaceNamed(const QString &route);
    Q_INVOKABLE bool clearAndOpenNamed(const QString &route);
    // Screens opened directly, on top of the current one, with the properties they are given.
    Q_INVOKABLE bool push(const QString &screen, const QVariantMap &properties = {});
    Q_INVOKABLE void pop();
    // Asks the window to open one of its drawers over the current screen.
    Q_INVOKABLE void openDrawer(Navigator::Drawer drawer);

    QObject *currentScreen() const { return m_currentScreen; }
    void setCurrentScreen(QObject *screen);
    // Whether `part` is the screen on top or belongs to it (its state, say).
    bool isCurrent(const QObject *part) const;
    // What a screen does when its own request has answered: each acts only while the screen `from`
    // belongs to is on top, and otherwise opens or closes nothing and says false. A screen covered
    // or closed meanwhile is left as the user left it.
    bool pushNamedFrom(const QObject *from, const QString &route);
    bool replaceNamedFrom(const QObject *from, const QString &route);
    bool popFrom(const QObject *from);

Q_SIGNALS:
    // The window's stack view carries these out.
    void navigationRequested(Navigator::Operation operation, const QUrl &screen,
                             const QVariantMap &properties);
    void drawerRequested(Navigator::Drawer drawer);
    void currentScreenChanged();

private:
    explicit Navigator(QObject *parent = nullptr);
    bool requestNamed(Operation operation, const QString &route);
    bool stillCurrent(const QObject *from, const char *operation) const;

    QList<Route> m_routes;
    QHash<QString, QUrl> m_screenUrls;
    QPointer<QObject> m_currentScreen;
};
