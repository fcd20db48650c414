/*
 * Builds two tables and hands them to the Navigator: route names to screen names, and screen names
 * to the QML file of each view. A route is thus resolved in two steps, and a screen named in the
 * route list needs an entry in kScreensByFeature as well. The reverse does not hold: UpdateFunds
 * has a file but no route, and the admin panel pushes it by its screen name.
 */
#include "routes.h"

#include "navigator.h"

using namespace Qt::StringLiterals;

namespace {

// Every screen's view, by the feature folder (and QML module) it lives in.
const QList<std::pair<QString, QStringList>> kScreensByFeature = {
    {u"Accounts"_s, {u"Authscreen"_s, u"LoginPage"_s, u"RegistrationPage"_s, u"ForgotPasswordPage"_s}},
    {u"Announcements"_s, {u"HomePage"_s, u"PostPage"_s}},
    {u"Profile"_s, {u"ProfilePage"_s}},
    {u"Donations"_s, {u"DonatePage"_s, u"DonationRecords"_s}},
    {u"Inventory"_s,
     {u"InventoryPage"_s, u"AddItemPage"_s, u"EditItemPage"_s, u"RecordsPage"_s, u"InventoryRecords"_s}},
    {u"Funds"_s, {u"FundsPage"_s, u"UpdateFunds"_s}},
    {u"Allocation"_s, {u"AllocationPage"_s, u"AllocationFormPage"_s}},
    {u"Stipends"_s, {u"Stipends"_s, u"AdminPanel"_s, u"AdminStipend"_s}},
    {u"Members"_s, {u"MembersPage"_s}},
    {u"Settings"_s, {u"ConnectPage"_s, u"SettingsPage"_s}},
};

} // namespace

void Routes::install(Navigator &navigator)
{
    // "adminstipend" has no leading slash: screens open it by exactly that name.
    QList<Route> routes = {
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
        {u"/members"_s, u"MembersPage"_s},
        {u"/settings"_s, u"SettingsPage"_s},
        {u"/connect"_s, u"ConnectPage"_s},
        {u"/forgot-password"_s, u"ForgotPasswordPage"_s},
    };
    // Keyed by the screen name alone, without its feature, so a name must be unique across all
    // features: a second insert under the same name would replace the first URL.
    QHash<QString, QUrl> screenUrls;
    for (const auto &[feature, screens] : kScreensByFeature) {
        // The folder and file names go into the URL as they stand: "Funds" and "FundsPage" give
        // qrc:/Vellmoor/Funds/FundsPage.qml.
        for (const QString &screen : screens)
            screenUrls.insert(screen, QUrl(u"qrc:/Vellmoor/"_s + feature + u'/' + screen + u".qml"_s));
    }
    navigator.setRouteTable(std::move(routes), std::move(screenUrls));
}
