/*
 * Turns route names and screen names into navigation requests. The named calls look a route up in
 * routes(), get the screen's URL from screenUrl and emit navigationRequested; push skips the route
 * table and is the one that can carry properties. Nothing here changes the view itself: that is
 * left to whatever is connected to the signal.
 */
#include "navigator.h"

#include <QDebug>
#include <QJSEngine>
#include <QQmlEngine>

using namespace Qt::StringLiterals;

namespace {

// Every screen's view, by the screen's name.
const QStringList kScreens = {
    u"Authscreen"_s,         u"LoginPage"_s,   u"RegistrationPage"_s, u"HomePage"_s,
    u"PostPage"_s,           u"ProfilePage"_s, u"DonatePage"_s,       u"DonationRecords"_s,
    u"InventoryPage"_s,      u"AddItemPage"_s, u"EditItemPage"_s,     u"RecordsPage"_s,
    u"InventoryRecords"_s,   u"FundsPage"_s,   u"UpdateFunds"_s,      u"AllocationPage"_s,
    u"AllocationFormPage"_s, u"Stipends"_s,    u"AdminPanel"_s,       u"AdminStipend"_s,
};

} // namespace

Navigator::Navigator(QObject *parent) : QObject(parent) {}

Navigator *Navigator::instance()
{
    // Held by pointer and not deleted here, so C++ and QML share one object whichever asks first.
    static Navigator *navigator = new Navigator;
    return navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *)
{
    auto *navigator = instance();
    // Keeps the QML engine from deleting the shared object.
    QJSEngine::setObjectOwnership(navigator, QJSEngine::CppOwnership);
    return navigator;
}

const QList<Route> &Navigator::routes()
{
    // "adminstipend" has no leading slash: screens open it by exactly that name.
    static const QList<Route> table = {
        {u"/"_s, u"LoginPage"_s},
        {u"/home"_s, u"HomePage"_s},
        {u"/registration"_s, u"RegistrationPage"_s},
        {u"/start"_s, u"Authscreen"_s},
        {u"/profile"_s, u"ProfilePage"_s},
        {u"/donate"_s, u"DonatePage"_s},
        {u"/allocate"_s, u"AllocationPage"_s},
        {u"/inventory"_s, u"InventoryPage"_s},
        {u"/stipends"_s, u"Stipends"_s},
        {u"/postscreen"_s, u"PostPage"_s},
        {u"/item"_s, u"AddItemPage"_s},
        {u"/records"_s, u"RecordsPage"_s},
        {u"/irecords"_s, u"InventoryRecords"_s},
        {u"/drecords"_s, u"DonationRecords"_s},
        {u"/admin"_s, u"AdminPanel"_s},
        {u"/funds"_s, u"FundsPage"_s},
        {u"adminstipend"_s, u"AdminStipend"_s},
    };
    return table;
}

QString Navigator::screenForRoute(const QString &route)
{
    for (const Route &entry : routes()) {
        // The match is exact, including case and slash: "/item" gives AddItemPage, while "item"
        // gives an empty string, which requestNamed reports as an unknown route.
        if (entry.name == route)
            return entry.screen;
    }
    return {};
}

QUrl Navigator::screenUrl(const QString &screen)
{
    // The list guards against building a URL for a view that does not exist. requestNamed emits
    // the result unchecked, so a screen added to routes() must be added to kScreens as well.
    if (!kScreens.contains(screen))
        return {};
    return QUrl(u"qrc:/Vellmoor/Pages/"_s + screen + u".qml"_s);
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

// Reaches screens that have no route, such as EditItemPage, UpdateFunds and AllocationFormPage.
// True means the request was sent out, not that the view has opened.
bool Navigator::push(const QString &screen, const QVariantMap &properties)
{
    const QUrl url = screenUrl(screen);
    if (url.isEmpty()) {
        qWarning().noquote() << "No screen named" << screen;
        return false;
    }
    Q_EMIT navigationRequested(Push, url, properties);
    return true;
}

void Navigator::pop()
{
    // Carries no URL and no properties, so a receiver has to look at the operation before using
    // either.
    Q_EMIT navigationRequested(Pop, {}, {});
}

bool Navigator::requestNamed(Operation operation, const QString &route)
{
    const QString screen = screenForRoute(route);
    if (screen.isEmpty()) {
        qWarning().noquote() << "No route named" << route;
        return false;
    }
    // For "/funds" pushed by name, the screen is FundsPage and the URL ends in FundsPage.qml; the
    // properties are empty.
    Q_EMIT navigationRequested(operation, screenUrl(screen), {});
    return true;
}
