// Saves a picture of every screen, as a member and as staff, for people to look at.
//   app_screenshots OUTPUT_FOLDER   (scripts/screenshots starts the backend and runs this)

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "message_bar.h"
#include "navigator.h"
#include "server_settings.h"
#include "storage/storage.h"
#include "test_backend.h"
#include "text_holder.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// Chooses the session for a shot. main signs out before each one, then signs in the member or
// staff account it created at the start, or stays signed out for Nobody. There is no separate
// administrator value: the staff account carries that mark in its profile, and setAdminMark
// switches it on or off.
enum class Who { Nobody, Member, Staff };

// One picture to take. main runs act after the sign-in, then waits for the app to settle before
// grabbing the window, so act may return as soon as the screen has been asked for. The file name
// must be unique in the list, since a later shot of the same name would overwrite the earlier PNG.
struct Shot {
    QString file;                         // PNG name without extension
    Who who;                              // signed in for it
    std::function<void(AppWindow &)> act; // brings the screen about
};

// Shots share one window, so each starts by clearing the navigator rather than opening on top of
// what the last shot left. Routes and screens have separate names, so screenForRoute translates
// before the wait.
void openRoute(AppWindow &app, const QString &route)
{
    Navigator::instance()->clearAndOpenNamed(route);
    app.waitForScreen(Navigator::screenForRoute(route));
}

// Opens a drawer by its object name and returns once it reports itself opened. If the drawer has
// not appeared by the end of the wait, it returns quietly and the shot shows the bare screen.
void openDrawer(AppWindow &app, const QString &drawer)
{
    // The admin drawer exists only once the profile has said the user may have it.
    app.waitForSettled();
    AppWindow::waitUntil([&] { return app.findObject(drawer) != nullptr; });
    QObject *popup = app.findObject(drawer);
    if (!popup)
        return;
    QMetaObject::invokeMethod(popup, "open");
    // A Qt Quick popup counts as opened only when its enter transition has ended, so the picture
    // does not catch the drawer half way in.
    AppWindow::waitUntil([&] { return popup->property("opened").toBool(); });
}

// Takes a screen name, not a route, and leaves the current page beneath the new one, as
// openUpdateFunds needs. openRoute clears the stack instead.
void pushScreen(AppWindow &app, const QString &screen)
{
    Navigator::instance()->push(screen);
    app.waitForScreen(screen);
}

// A picture of `label` in white on a downward shade from `top` to `bottom`, uploaded to `bucket` as
// the app's screens upload pictures; its signed address.
QString uploadLabelPicture(const QString &bucket, const QSize &size, const QColor &top, const QColor &bottom,
                           int pointSize, const QString &label)
{
    // A new QImage holds undefined pixels; the fillRect below covers the whole rectangle, so none
    // of them remain.
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient shade(0, 0, 0, size.height());
    shade.setColorAt(0, top);
    shade.setColorAt(1, bottom);
    painter.fillRect(picture.rect(), shade);
    painter.setPen(Qt::white);
    painter.setFont(QFont(u"Sans"_s, pointSize, QFont::Bold));
    painter.drawText(picture.rect(), Qt::AlignCenter, label);
    // The painter lives until the function returns, so painting has to be ended explicitly before
    // the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Saving to a device gives Qt no file name to take the format from, so PNG is named here.
    picture.save(&buffer, "PNG");
    // The millisecond clock keeps the object names of successive uploads apart, also from those of
    // earlier runs against the same storage.
    const QString name = u"screenshot-"_s + QString::number(QDateTime::currentMSecsSinceEpoch()) + u".png"_s;
    const Supabase::StorageBucket pictures = client().storage().from(bucket);
    // The upload is waited for before the address is signed, because the signature is asked for an
    // object that must already be stored.
    TestBackend::wait(pictures.upload(name, bytes));
    return TestBackend::wait(pictures.createSignedUrl(name, 3600));
}

// The signed-in member's profile as the profile page shows it: nothing saved, or everything with
// an avatar uploaded the way the page uploads it.
void setOwnProfile(bool filled)
{
    // The nulls are written out, not left off, so that an unfilled profile also clears whatever an
    // earlier shot saved in these columns.
    QJsonObject columns{{u"full_name"_s, QJsonValue::Null},
                        {u"address"_s, QJsonValue::Null},
                        {u"gender"_s, QJsonValue::Null},
                        {u"avatar_url"_s, QJsonValue::Null}};
    if (filled) {
        const QString avatar = uploadLabelPicture(u"avatars"_s, QSize(300, 300), QColor(0xB3, 0x9D, 0xDB),
                                                  QColor(0x67, 0x3A, 0xB7), 96, u"MS"_s);
        columns = {{u"full_name"_s, u"Maria Santos"_s},
                   {u"address"_s, u"12 Rizal Street, Vellmoor"_s},
                   {u"gender"_s, u"Female"_s},
                   {u"avatar_url"_s, avatar}};
    }
    // Writes to whoever is signed in at the moment, so this works only in a shot with an account.
    setProfileColumns(client().auth().currentUserId(), QJsonDocument(columns).toJson());
}

// The columns are saved before the route opens, so the page finds them when it loads.
void openProfile(AppWindow &app, bool filled)
{
    setOwnProfile(filled);
    openRoute(app, u"/profile"_s);
}

// The profile page mid-write: the backend is paused (not ended) so that "Update" stays in
// flight while the picture is taken, and resumed a moment later.
void pauseBackendDuringUpdate(AppWindow &app)
{
    // dir() of a path is its parent folder, so the pid file is looked for beside the data folder:
    // for a data folder /tmp/run/data it is /tmp/run/backend.pid.
    QFile pidFile(QFileInfo(TestBackend::info().dataDir).dir().filePath(u"backend.pid"_s));
    // A file that cannot be opened, or text that is not a number, gives 0. Zero and negative
    // values must not reach kill, where they address whole process groups; the function then
    // returns and the picture shows the page idle.
    const pid_t pid = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toInt()) : 0;
    if (pid <= 0)
        return;
    ::kill(pid, SIGSTOP);
    // The backend is already stopped when the button is clicked, so the request cannot be answered
    // early. The timer fires from the event loop after this function has returned, which is why
    // the pid is captured by value. The next shot's sign-out needs the backend running again.
    QTimer::singleShot(2000, [pid] { ::kill(pid, SIGCONT); });
    app.click(u"updateButton"_s);
}

// The announcements the feed shows, by the staff account: two of the app's own pictures uploaded
// once as staff upload them, then a fresh table of posts for each picture of the feed.
struct FeedSeed {
    QString authorId;
    // Signed addresses in upload order: index 0 is startup.jpg and index 1 is background.jpg.
    // seedFeed and seedInventory pick pictures by these positions.
    QStringList pictures;
};

// One shared instance for the run. main fills it through uploadFeedPictures before the first shot,
// and the seeding functions then only read it.
FeedSeed &feedSeed()
{
    static FeedSeed seed;
    return seed;
}

// Meant to run once: it appends, so a second call would upload both files again and leave the
// first two addresses in use. staffId becomes the author of every seeded post, whichever account
// makes the upload.
void uploadFeedPictures(const QString &staffId)
{
    feedSeed().authorId = staffId;
    const Supabase::StorageBucket posts = client().storage().from(u"posts"_s);
    for (const QString &asset : {u"startup.jpg"_s, u"background.jpg"_s}) {
        QFile file(u":/Vellmoor/assets/"_s + asset);
        file.open(QIODevice::ReadOnly);
        // Ending the name with the asset's own name keeps the extension and tells the two files
        // apart even if both fall in the same millisecond.
        const QString name = u"screenshot-"_s + QString::number(QDateTime::currentMSecsSinceEpoch()) + asset;
        TestBackend::wait(posts.upload(name, file.readAll()));
        feedSeed().pictures.append(TestBackend::wait(posts.createSignedUrl(name, 3600)));
    }
}

// Replaces all posts with the same four, so a feed shot does not depend on what ran before it.
// Without pictures the rows and captions stay the same and only the image column turns null.
void seedFeed(bool withPictures)
{
    // The filter is PostgREST's way of writing id > 0, which matches every row with a positive id
    // and so empties the table.
    serviceRequest("DELETE", u"/rest/v1/posts?id=gt.0"_s);
    // A missing picture is sent as an explicit null, not left out, because PostgREST expects all
    // objects of one bulk insert to have the same keys. value(i) gives an empty string for an
    // index out of range instead of asserting.
    const auto picture = [&](int i) {
        return withPictures ? QJsonValue(feedSeed().pictures.value(i)) : QJsonValue(QJsonValue::Null);
    };
    const QString author = feedSeed().authorId;
    const QJsonArray rows = {
        QJsonObject{
            {u"user_id"_s, author},
            {u"caption"_s,
             u"Simbang Gabi starts on December 16 at 4:30 in the morning. Coffee and bibingka after every Mass in the parish hall."_s},
            {u"image_url"_s, picture(0)},
            {u"created_at"_s, u"2025-12-01T18:05:00"_s}},
        QJsonObject{{u"user_id"_s, author},
                    {u"caption"_s, u"Choir practice moves to Thursday evening."_s},
                    {u"image_url"_s, QJsonValue::Null},
                    {u"created_at"_s, u"2025-11-27T09:30:00"_s}},
        QJsonObject{
            {u"user_id"_s, author},
            {u"caption"_s,
             u"The restored windows of the nave are blessed this Sunday after the 9:00 Mass. Thank you to every family who gave to the restoration fund."_s},
            {u"image_url"_s, picture(1)},
            {u"created_at"_s, u"2025-11-20T23:30:00"_s}},
        QJsonObject{
            {u"user_id"_s, author},
            {u"caption"_s, u"Volunteers for the feeding programme: please sign up at the parish office."_s},
            {u"image_url"_s, QJsonValue::Null},
            {u"created_at"_s, u"2025-11-02T07:00:00"_s}},
    };
    serviceRequest("POST", u"/rest/v1/posts"_s, QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// Seeds first and opens afterwards, so that the page's first load already finds the posts.
void openFeed(AppWindow &app, bool withPictures)
{
    seedFeed(withPictures);
    openRoute(app, u"/home"_s);
    // The list is looked up on each poll and tested for null, since the page may not have built it
    // yet; a count above zero means that the posts have come.
    AppWindow::waitUntil(
        [&] { return app.find(u"feed"_s) && app.find(u"feed"_s)->property("count").toInt() > 0; });
    QTest::qWait(600); // the pictures
}

// Reaches the screen through the feed's own button, so the feed lies beneath it. That button is a
// staff matter, and the shots that use this function all sign in as staff.
void openPostScreen(AppWindow &app)
{
    openFeed(app, true);
    app.click(u"addPost"_s);
    app.waitForScreen(u"PostPage"_s);
}

// A list screen of a parish that has nothing in it yet.
void openEmpty(AppWindow &app, const QString &route, const QStringList &tables)
{
    // Each entry is a table with its filter, put straight into the request path: "posts?id=gt.0"
    // becomes /rest/v1/posts?id=gt.0. The entries are cleared in the order given, and an empty
    // list deletes nothing.
    for (const QString &table : tables)
        serviceRequest("DELETE", u"/rest/v1/"_s + table);
    openRoute(app, route);
    app.waitForSettled();
}

// The parish inventory as staff keep it: one item out of stock, one running low, one plentiful,
// each with a picture uploaded as the add screen uploads it, and their history.
QString inventoryPicture(const QString &label, const QColor &colour)
{
    // Remembers the signed address for each label for the whole run, as the inventory is seeded
    // again for many shots but its pictures need uploading only once. The label alone is the key:
    // a second call with another colour returns the first picture.
    static QHash<QString, QString> uploaded;
    if (uploaded.contains(label))
        return uploaded.value(label);
    // lighter(140) is a shade 40 percent brighter, so the picture runs from the brighter tone at
    // the top to the given colour at the bottom.
    uploaded.insert(
        label, uploadLabelPicture(u"inventory"_s, QSize(480, 320), colour.lighter(140), colour, 40, label));
    return uploaded.value(label);
}

// Clears the history and the items, then writes both afresh. The pictures are uploaded with the
// shot's own session on first use, while the table rows go through serviceRequest.
void seedStockedInventory()
{
    serviceRequest("DELETE", u"/rest/v1/inventory_history?id=gt.0"_s);
    // The key column of this table is item_id, where the other tables cleared here use id.
    serviceRequest("DELETE", u"/rest/v1/inventory?item_id=gt.0"_s);
    const auto item = [](const QString &name, int quantity, const QString &picture, const QString &editedAt) {
        return QJsonObject{{u"item_name"_s, name},
                           {u"quantity_available"_s, quantity},
                           {u"item_image"_s, picture},
                           {u"ename"_s, u"Jose Reyes"_s},
                           {u"edited_at"_s, editedAt}};
    };
    const QJsonArray items = {
        item(u"Altar candles"_s, 0, inventoryPicture(u"Candles"_s, QColor(0xC6, 0x8B, 0x3E)),
             u"2025-12-03T17:40:00"_s),
        item(u"Communion wafers"_s, 6, inventoryPicture(u"Wafers"_s, QColor(0x8D, 0x6E, 0x63)),
             u"2025-12-02T08:10:00"_s),
        item(u"Hymnals"_s, 42, inventoryPicture(u"Hymnals"_s, QColor(0x3F, 0x51, 0xB5)),
             u"2025-11-28T10:00:00"_s),
    };
    serviceRequest("POST", u"/rest/v1/inventory"_s, QJsonDocument(items).toJson(QJsonDocument::Compact));
    const auto entry = [](const QString &name, int before, int after, const QString &editor,
                          const QString &date) {
        return QJsonObject{{u"item_name"_s, name},
                           {u"quantity_available_before"_s, before},
                           {u"quantity_available_after"_s, after},
                           {u"ename"_s, editor},
                           {u"date"_s, date}};
    };
    // The entries add up to the items above: candles go 0 to 24 to 10 to 0, wafers 0 to 300 to 6,
    // hymnals 0 to 42, ending at the stock of 0, 6 and 42. When you change a quantity, change both
    // lists.
    const QJsonArray entries = {
        entry(u"Hymnals"_s, 0, 42, u"Jose Reyes"_s, u"2025-11-28T10:00:00"_s),
        entry(u"Altar candles"_s, 0, 24, u"Jose Reyes"_s, u"2025-11-29T09:00:00"_s),
        entry(u"Communion wafers"_s, 0, 300, u"Maria Santos"_s, u"2025-11-30T09:30:00"_s),
        entry(u"Altar candles"_s, 24, 10, u"Maria Santos"_s, u"2025-12-01T16:00:00"_s),
        entry(u"Communion wafers"_s, 300, 6, u"Jose Reyes"_s, u"2025-12-02T08:10:00"_s),
        entry(u"Altar candles"_s, 10, 0, u""_s, u"2025-12-03T17:40:00"_s),
    };
    serviceRequest("POST", u"/rest/v1/inventory_history"_s,
                   QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

// The base for the shots of the list itself and for the add and edit screens, which are reached
// from it by clicking.
void openInventory(AppWindow &app)
{
    seedStockedInventory();
    openRoute(app, u"/inventory"_s);
    // The list is used without a null check, so it has to exist as soon as openRoute has seen the
    // screen; only its rows may come later.
    AppWindow::waitUntil([&] { return app.find(u"inventoryList"_s)->property("count").toInt() > 0; });
    QTest::qWait(600); // the pictures
}

void openAddItem(AppWindow &app)
{
    openInventory(app);
    app.click(u"addItem"_s);
    app.waitForScreen(u"AddItemPage"_s);
}

// The card at `index` of the list `listName`, as the list has built it.
QQuickItem *listCard(AppWindow &app, const QString &listName, int index)
{
    // Stays null when the list has not built a card at that index, as a ListView creates only
    // those in or near view. Callers use the result unchecked, so they ask for the first cards
    // only, after waiting for the list to fill.
    QQuickItem *card = nullptr;
    QMetaObject::invokeMethod(app.find(listName), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, card),
                              Q_ARG(int, index));
    return card;
}

// Goes through the records page and its button instead of opening the history directly, so the
// history is shown with the records page beneath it.
void openHistory(AppWindow &app)
{
    seedStockedInventory();
    openRoute(app, u"/records"_s);
    app.waitForSettled();
    app.click(u"inventoryRecords"_s);
    app.waitForScreen(u"InventoryRecords"_s);
    AppWindow::waitUntil([&] { return app.find(u"historyList"_s)->property("count").toInt() > 0; });
}

// The user of the first "Users Stipend" entry.
QString firstEntryUserId(AppWindow &app)
{
    QAbstractItemModel *model = app.find(u"entries"_s)->property("model").value<QAbstractItemModel *>();
    // roleNames() maps role numbers to names, so key() searches it backwards for the number of
    // "userId". The model must have a row by now; callers wait for the list's count first.
    return model->index(0, 0).data(model->roleNames().key("userId")).toString();
}

// "Users Stipend" over the admin panel, once its list has come; the first entry open with an amount.
void openUsersStipend(AppWindow &app)
{
    openRoute(app, u"/admin"_s);
    // The list is opened from the panel's button so that the admin panel stays beneath it; the
    // shot of an added stipend waits to come back there.
    app.click(u"usersStipendButton"_s);
    app.waitForScreen(u"AdminStipend"_s);
    auto *entries = app.find(u"entries"_s);
    AppWindow::waitUntil([&] { return entries->property("count").toInt() > 0; });
    QTest::qWait(200);
    const QString first = firstEntryUserId(app);
    // Object names in the rows end in the user's id, which is why the id is read from the model
    // first. The head is clicked before typing because the amount field belongs to the opened
    // entry.
    app.click(u"entryHead-"_s + first);
    app.type(u"amountField-"_s + first, u"500"_s);
}

// Church funds and allocations: the staff account without or with the administrator mark, a few
// allocations either side of today, and inventory items with pictures for the form.
void setAdminMark(bool admin)
{
    // The mark is stored in the profile and outlasts the shot. Whatever value is set here holds
    // for the following staff shots until one sets it again.
    setProfileColumns(client().auth().currentUserId(), admin ? R"({"admin":"admin"})" : R"({"admin":null})");
}

// The mark is set before the route opens, so the screen loads with the right profile.
void openFunds(AppWindow &app, bool admin)
{
    setAdminMark(admin);
    openRoute(app, u"/funds"_s);
}

// "Update" over the funds screen of an administrator, once the screen has loaded.
void openUpdateFunds(AppWindow &app)
{
    openFunds(app, true);
    // Pushed on top, not opened as a route, so that the funds screen remains underneath.
    pushScreen(app, u"UpdateFunds"_s);
    app.waitForSettled();
}

// Replaces all allocations with four whose dates are reckoned from today, so the pictures keep
// both past and coming events whenever they are taken.
void seedAllocations()
{
    serviceRequest("DELETE", u"/rest/v1/allocations?id=gt.0"_s);
    const QDate today = QDate::currentDate();
    // Gives the start of the day without a time zone, for example 2025-12-20T00:00:00.
    const auto at = [](const QDate &day) { return day.startOfDay().toString(u"yyyy-MM-ddTHH:mm:ss"_s); };
    // items and quantities are parallel lists: the quantity at a position belongs to the item at
    // the same position, so both need the same length. In the first row that is 40 candles and 60
    // folding chairs.
    const auto row = [&](const QString &event, const QString &date, double amount, const QStringList &items,
                         const QJsonArray &quantities) {
        return QJsonObject{{u"event_name"_s, event},
                           {u"date"_s, date},
                           {u"funds_allocated"_s, amount},
                           {u"allocated_byname"_s, u"Jose Reyes"_s},
                           {u"items"_s, QJsonArray::fromStringList(items)},
                           {u"quantities"_s, quantities}};
    };
    // Two rows lie behind today and two do not. The Christmas row takes this year's 20 December
    // unless it has passed: on 5 December 2025 it is 2025-12-20, on 21 December 2025 it is
    // 2026-12-20, and on the 20th itself it stays on that day. The allocations shot waits for
    // exactly these four rows.
    const QJsonArray rows = {
        row(u"Lenten recollection"_s, at(today.addMonths(-2)), 3500, {u"Candles"_s, u"Folding chairs"_s},
            {40, 60}),
        row(u"Parish fiesta"_s, at(today.addDays(12)), 25000,
            {u"Rice sacks"_s, u"Folding chairs"_s, u"Candles"_s}, {10, 120, 200}),
        row(u"Feeding programme"_s, at(today.addDays(-5)), 4800.5, {u"Rice sacks"_s}, {6}),
        row(u"Christmas outreach"_s,
            at(QDate(today.year(), 12, 20) < today ? QDate(today.year() + 1, 12, 20)
                                                   : QDate(today.year(), 12, 20)),
            60000, {u"Rice sacks"_s, u"Candles"_s}, {50, 300}),
    };
    serviceRequest("POST", u"/rest/v1/allocations"_s, QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// The stock behind the allocation form. It borrows the feed's pictures by index, so
// uploadFeedPictures must have run. openLoadedAllocationForm waits for exactly three items, and
// the form shots rely on 240 candles and 12 rice sacks.
void seedInventory()
{
    serviceRequest("DELETE", u"/rest/v1/inventory_history?id=gt.0"_s);
    serviceRequest("DELETE", u"/rest/v1/inventory?item_id=gt.0"_s);
    const auto item = [](const QString &name, int quantity, int picture) {
        return QJsonObject{{u"item_name"_s, name},
                           {u"quantity_available"_s, quantity},
                           {u"item_image"_s, feedSeed().pictures.value(picture)},
                           {u"ename"_s, u"Jose Reyes"_s},
                           {u"edited_at"_s, u"2025-11-20T09:00:00"_s}};
    };
    const QJsonArray rows = {item(u"Candles"_s, 240, 0), item(u"Folding chairs"_s, 80, 1),
                             item(u"Rice sacks"_s, 12, 0)};
    serviceRequest("POST", u"/rest/v1/inventory"_s, QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// The allocation form over the allocations, with the inventory seeded; returns before its items have
// come.
void openEmptyAllocationForm(AppWindow &app)
{
    // Seeded before the form is opened, so that the items it fetches are these.
    seedInventory();
    openRoute(app, u"/allocate"_s);
    app.click(u"addAllocation"_s);
    app.waitForScreen(u"AllocationFormPage"_s);
}

// The allocation form's state, once its items have come.
QObject *openLoadedAllocationForm(AppWindow &app)
{
    openEmptyAllocationForm(app);
    QObject *state = app.currentPage()->property("pageState").value<QObject *>();
    auto *items = state->property("items").value<QAbstractItemModel *>();
    // The number of rows in seedInventory; adding an item there means changing it here too.
    AppWindow::waitUntil([&] { return items->rowCount() == 3; });
    return state;
}

// The settings as a member sees them, with the server saved rather than named by the environment;
// the client in use stays as it is.
void keepServerAsSaved()
{
    // Read before the variables are removed, so that what gets saved is the server the run already
    // uses.
    const ServerAddress server = ServerSettings::instance()->current();
    QSettings settings;
    settings.setValue(u"server/url"_s, server.url.toString());
    settings.setValue(u"server/anonKey"_s, server.anonKey);
    // Removing the variables lasts for the rest of the process, so later shots run without them as
    // well. main deletes the saved settings at the end.
    qunsetenv(ServerSettings::kUrlVariable);
    qunsetenv(ServerSettings::kAnonKeyVariable);
}

// The connect screen's state, the screen opened as a user would from the settings.
QObject *openConnect(AppWindow &app)
{
    openRoute(app, u"/connect"_s);
    return app.currentPage()->property("pageState").value<QObject *>();
}

// Fills in the name, a date twelve days ahead and two items within stock: 200 of 240 candles and
// 10 of 12 rice sacks. The amount is left empty for the caller to type, so that a shot can choose
// what the form complains about.
void openAllocationForm(AppWindow &app)
{
    QObject *state = openLoadedAllocationForm(app);
    app.type(u"eventName"_s, u"Parish fiesta"_s);
    const QDate day = QDate::currentDate().addDays(12);
    // Hands the date to the page's state directly, which spares going through the calendar.
    QMetaObject::invokeMethod(state, "pickDate", Q_ARG(int, day.year()), Q_ARG(int, day.month()),
                              Q_ARG(int, day.day()));
    app.click(u"itemsButton"_s);
    QTest::qWait(100);
    for (const auto &[name, quantity] :
         {std::pair{u"Candles"_s, u"200"_s}, std::pair{u"Rice sacks"_s, u"10"_s}}) {
        QQuickItem *row = app.find(u"itemRow_"_s + name);
        if (!row)
            continue;
        // The check box and the quantity field have the same object names in every row, so they
        // are searched for inside this row and not in the whole window.
        app.click(row->findChild<QQuickItem *>(u"itemCheck"_s));
        // Key clicks go to the window and end up in whichever item has focus, so the field must be
        // focused before the digits are sent.
        row->findChild<QQuickItem *>(u"itemQuantity"_s)->forceActiveFocus();
        for (const QChar c : quantity)
            QTest::keyClick(app.window(), c.toLatin1());
    }
}

// The members screen of the staff account, an administrator, once its list has come.
void openMembers(AppWindow &app)
{
    // Changes the profile of the signed-in account, so this belongs in staff shots only.
    setAdminMark(true);
    openRoute(app, u"/members"_s);
    app.waitForSettled();
    AppWindow::waitUntil([&] { return app.find(u"memberList"_s)->property("count").toInt() > 0; });
    QTest::qWait(300);
}

// The members screen asking before `role` ("staff" or "admin") is taken from the member `name`.
void askToRemoveRole(AppWindow &app, const QString &name, const QString &role)
{
    openMembers(app);
    app.type(u"memberSearch"_s, name);
    QAbstractItemModel *model = app.find(u"memberList"_s)->property("model").value<QAbstractItemModel *>();
    AppWindow::waitUntil([&] { return model->rowCount() > 0; });
    // Takes the first match of the search, so the name given must single out one member.
    const QString userId = model->index(0, 0).data(model->roleNames().key("userId")).toString();
    const QString roleSwitch = role + u"Switch-"_s + userId;
    // The switch is named after role and user, such as staffSwitch- followed by the id. It has to
    // be enabled too, because a click on a disabled one would bring up no dialog.
    AppWindow::waitUntil([&] { return app.find(roleSwitch) && app.find(roleSwitch)->isEnabled(); });
    app.click(roleSwitch);
    // The shots stop at the question and never answer it, so the account keeps its role for the
    // pictures that follow.
    QObject *dialog = app.findObject(u"roleConfirmation"_s);
    AppWindow::waitUntil([&] { return dialog->property("opened").toBool(); });
}

// The forgotten-password screen at its second step for a member's address, the code and the new
// password typed (the two new ones as given).
void openCodeStep(AppWindow &app, const QString &again)
{
    openRoute(app, u"/forgot-password"_s);
    app.type(u"email"_s, u"maria.santos@example.org"_s);
    // Leads to the code step without asking for a mail. Nothing is submitted here; a caller that
    // wants the form checked presses Enter, with the focus left in the last field.
    app.click(u"haveCodeLink"_s);
    app.type(u"code"_s, u"482913"_s);
    app.type(u"password"_s, u"a brand new password"_s);
    app.type(u"passwordAgain"_s, again);
}

// The profile page scrolled down to its password change, the three fields typed.
void openPasswordChange(AppWindow &app, const QString &current)
{
    openProfile(app, true);
    app.waitForSettled();
    auto *flickable = app.find(u"profileForm"_s)->property("contentItem").value<QQuickItem *>();
    // The furthest a view can scroll is its content height less its own height: 1400 of content in
    // a view of 800 gives 600, which puts the password fields at the bottom in sight.
    flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
    app.type(u"currentPassword"_s, current);
    app.type(u"newPassword"_s, u"a brand new password"_s);
    app.type(u"newPasswordAgain"_s, u"a brand new password"_s);
}

// Every screen so far. Later screens add their rows here.
QList<Shot> shots()
{
    // The order of the list is the order of the run, and all shots share one backend, so a shot
    // must seed or clear the data it depends on. The lambdas run later, in main's loop, with the
    // shot's account signed in; uploads and lookups inside them are not made while the list is
    // built.
    QList<Shot> list = {
        {u"start"_s, Who::Nobody, [](AppWindow &app) { openRoute(app, u"/start"_s); }},
        {u"sign-in"_s, Who::Nobody, [](AppWindow &app) { openRoute(app, u"/"_s); }},
        {u"sign-in-empty-fields"_s, Who::Nobody,
         [](AppWindow &app) {
             openRoute(app, u"/"_s);
             app.click(u"loginButton"_s);
         }},
        {u"sign-up"_s, Who::Nobody, [](AppWindow &app) { openRoute(app, u"/registration"_s); }},
        {u"message-bar"_s, Who::Nobody,
         [](AppWindow &app) {
             openRoute(app, u"/"_s);
             // Shown after the route has opened, because main dismisses older messages before the
             // shot starts.
             showErrorSnackBar(u"Confirm your account"_s);
         }},
        {u"feed-member"_s, Who::Member, [](AppWindow &app) { openFeed(app, true); }},
        {u"feed-staff"_s, Who::Staff, [](AppWindow &app) { openFeed(app, true); }},
        {u"feed-text-only-member"_s, Who::Member, [](AppWindow &app) { openFeed(app, false); }},
        {u"feed-text-only-staff"_s, Who::Staff, [](AppWindow &app) { openFeed(app, false); }},
        {u"feed-scrolled-member"_s, Who::Member,
         [](AppWindow &app) {
             openFeed(app, true);
             QMetaObject::invokeMethod(app.find(u"feed"_s), "positionViewAtEnd");
             // Gives the pictures that scrolling has just brought into view time to load.
             QTest::qWait(600);
         }},
        {u"post-screen-staff"_s, Who::Staff, [](AppWindow &app) { openPostScreen(app); }},
        {u"post-screen-filled-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openPostScreen(app);
             // Gives the page an address already uploaded, as if its picture control had just
             // finished, so that no file needs choosing.
             QMetaObject::invokeMethod(app.currentPage()->property("pageState").value<QObject *>(),
                                       "onUpload", Q_ARG(QString, feedSeed().pictures.value(0)));
             app.type(u"caption"_s, u"Parish fiesta on Sunday: procession at 4 in the afternoon, Mass at 5, "
                                    u"then dinner in the churchyard. Bring a dish to share!"_s);
             QTest::qWait(600);
         }},
        {u"post-screen-caption-typed-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openPostScreen(app);
             app.type(u"caption"_s, u"Mass at nine"_s);
         }},
        {u"post-screen-caption-seven-lines-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openPostScreen(app);
             for (int line = 1; line <= 7; ++line) {
                 // Return goes between the lines, so seven lines take six key presses and there is
                 // no empty line at the start.
                 if (line > 1)
                     QTest::keyClick(app.window(), Qt::Key_Return);
                 app.type(u"caption"_s, u"Line %1 of the parish notice"_s.arg(line));
             }
         }},
        {u"feed-empty-staff"_s, Who::Staff,
         [](AppWindow &app) { openEmpty(app, u"/home"_s, {u"posts?id=gt.0"_s}); }},
        {u"feed-empty-member"_s, Who::Member,
         [](AppWindow &app) { openEmpty(app, u"/home"_s, {u"posts?id=gt.0"_s}); }},
        {u"post-screen-empty-caption-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openPostScreen(app);
             app.click(u"postButton"_s);
         }},
        {u"drawer-member"_s, Who::Member,
         [](AppWindow &app) {
             openRoute(app, u"/home"_s);
             openDrawer(app, u"memberDrawer"_s);
         }},
        {u"drawer-admin"_s, Who::Staff,
         [](AppWindow &app) {
             openRoute(app, u"/home"_s);
             openDrawer(app, u"adminDrawer"_s);
         }},
        {u"message-over-drawer-member"_s, Who::Member,
         [](AppWindow &app) {
             openRoute(app, u"/home"_s);
             openDrawer(app, u"memberDrawer"_s);
             // Raised once the drawer is open, so the picture shows how the two lie over each
             // other.
             showErrorSnackBar(u"Failed to fetch profile: no connection to the parish server"_s);
         }},
        {u"profile-empty"_s, Who::Member, [](AppWindow &app) { openProfile(app, false); }},
        {u"profile-filled"_s, Who::Member, [](AppWindow &app) { openProfile(app, true); }},
        {u"profile-empty-fields-refused"_s, Who::Member,
         [](AppWindow &app) {
             openProfile(app, false);
             app.waitForSettled();
             app.click(u"updateButton"_s);
         }},
        {u"profile-busy"_s, Who::Member,
         [](AppWindow &app) {
             openProfile(app, true);
             app.waitForSettled();
             // Pausing comes last: saving the profile, uploading the avatar and loading the page
             // all need a backend that answers.
             pauseBackendDuringUpdate(app);
         }},
        {u"inventory-staff"_s, Who::Staff, [](AppWindow &app) { openInventory(app); }},
        {u"inventory-scrolled-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openInventory(app);
             QMetaObject::invokeMethod(app.find(u"inventoryList"_s), "positionViewAtEnd");
             QTest::qWait(600);
         }},
        {u"inventory-member"_s, Who::Member, [](AppWindow &app) { openInventory(app); }},
        {u"inventory-empty-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openEmpty(app, u"/inventory"_s, {u"inventory_history?id=gt.0"_s, u"inventory?item_id=gt.0"_s});
         }},
        {u"history-empty-staff"_s, Who::Staff,
         [](AppWindow &app) { openEmpty(app, u"/irecords"_s, {u"inventory_history?id=gt.0"_s}); }},
        {u"add-item-staff"_s, Who::Staff, [](AppWindow &app) { openAddItem(app); }},
        {u"add-item-filled-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openAddItem(app);
             QMetaObject::invokeMethod(
                 app.currentPage()->property("pageState").value<QObject *>(), "onUpload",
                 Q_ARG(QString, inventoryPicture(u"Rosaries"_s, QColor(0x6A, 0x1B, 0x9A))));
             app.type(u"itemName"_s, u"Rosaries"_s);
             app.type(u"quantity"_s, u"12.5"_s);
             app.click(u"addItemButton"_s);
             QTest::qWait(600);
         }},
        {u"add-item-empty-fields-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openAddItem(app);
             app.click(u"addItemButton"_s);
         }},
        {u"edit-item-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openInventory(app);
             // Each card has an edit button of the same name, so it is searched for within the
             // second card. That card must already be built, which openInventory's wait for the
             // rows prepares.
             app.click(listCard(app, u"inventoryList"_s, 1)->findChild<QQuickItem *>(u"editItem"_s));
             app.waitForScreen(u"EditItemPage"_s);
             QTest::qWait(600);
         }},
        {u"records-staff"_s, Who::Staff, [](AppWindow &app) { openRoute(app, u"/records"_s); }},
        {u"records-member"_s, Who::Member, [](AppWindow &app) { openRoute(app, u"/records"_s); }},
        {u"history-staff"_s, Who::Staff, [](AppWindow &app) { openHistory(app); }},
        {u"history-filtered-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openHistory(app);
             app.click(listCard(app, u"historyList"_s, 0));
             QTest::qWait(300);
         }},
    };
    list.append({
        {u"stipends-staff"_s, Who::Staff,
         [](AppWindow &app) {
             // Saved before the route opens, so the page loads with this amount.
             setProfileColumns(client().auth().currentUserId(), R"({"stipends":1500})");
             openRoute(app, u"/stipends"_s);
         }},
        {u"admin-panel-staff"_s, Who::Staff, [](AppWindow &app) { openRoute(app, u"/admin"_s); }},
        {u"users-stipend-staff"_s, Who::Staff, [](AppWindow &app) { openUsersStipend(app); }},
        // A member's own profile has no permission value, and it is all a member may read.
        {u"users-stipend-empty-member"_s, Who::Member,
         [](AppWindow &app) { openEmpty(app, u"adminstipend"_s, {}); }},
        {u"users-stipend-added-staff"_s, Who::Staff,
         [](AppWindow &app) {
             openUsersStipend(app);
             // The same entry in which openUsersStipend typed 500; its id is read again because
             // that function does not return it.
             app.click(u"addButton-"_s + firstEntryUserId(app));
             app.waitForScreen(u"AdminPanel"_s);
         }},
        {u"donate-member"_s, Who::Member, [](AppWindow &app) { openRoute(app, u"/donate"_s); }},
        {u"donate-scrolled-member"_s, Who::Member,
         [](AppWindow &app) {
             openRoute(app, u"/donate"_s);
             QQuickItem *body = app.find(u"donateBody"_s);
             // Until the content is laid out taller than the view, content height less view height
             // would be zero or negative and the scroll would not reach the end.
             AppWindow::waitUntil([&] { return body->property("contentHeight").toReal() > body->height(); });
             body->setProperty("contentY", body->property("contentHeight").toReal() - body->height());
         }},
        {u"funds-history-staff"_s, Who::Staff, [](AppWindow &app) { openRoute(app, u"/drecords"_s); }},
    });
    list.append({
        {u"funds-staff"_s, Who::Staff, [](AppWindow &app) { openFunds(app, false); }},
        {u"funds-admin"_s, Who::Staff, [](AppWindow &app) { openFunds(app, true); }},
        {u"funds-update"_s, Who::Staff,
         [](AppWindow &app) {
             openUpdateFunds(app);
             app.type(u"amount"_s, u"15000"_s);
         }},
        {u"funds-update-refused"_s, Who::Staff,
         [](AppWindow &app) {
             openUpdateFunds(app);
             app.type(u"amount"_s, u"-500"_s);
             app.click(u"updateButton"_s);
         }},
        {u"allocations"_s, Who::Staff,
         [](AppWindow &app) {
             seedAllocations();
             openRoute(app, u"/allocate"_s);
             // Waits for all four rows of seedAllocations, not just the first.
             AppWindow::waitUntil([&] { return app.find(u"allocations"_s)->property("count").toInt() == 4; });
         }},
        {u"allocations-empty"_s, Who::Staff,
         [](AppWindow &app) {
             serviceRequest("DELETE", u"/rest/v1/allocations?id=gt.0"_s);
             openRoute(app, u"/allocate"_s);
         }},
        {u"allocation-form-empty"_s, Who::Staff,
         [](AppWindow &app) {
             openEmptyAllocationForm(app);
             app.click(u"allocateButton"_s); // disabled: nothing happens
         }},
        {u"allocation-form-quantity-exceeds"_s, Who::Staff,
         [](AppWindow &app) {
             openAllocationForm(app);
             app.type(u"amountNeeded"_s, u"25000"_s);
             // Rice sacks: 100 of 12.
             QQuickItem *row = app.find(u"itemRow_Rice sacks"_s);
             row->findChild<QQuickItem *>(u"itemQuantity"_s)->forceActiveFocus();
             // The field already holds 10 from openAllocationForm, so one more 0 makes it 100,
             // against a stock of 12.
             QTest::keyClick(app.window(), '0');
             QTest::qWait(600);
         }},
        {u"allocation-form-errors"_s, Who::Staff,
         [](AppWindow &app) {
             // The loaded but unfilled form is used here, not openAllocationForm, so that the
             // name, date and amount are still missing when the button is clicked.
             openLoadedAllocationForm(app);
             app.click(u"itemsButton"_s);
             QTest::qWait(100);
             QQuickItem *row = app.find(u"itemRow_Candles"_s);
             app.click(row->findChild<QQuickItem *>(u"itemCheck"_s));
             row->findChild<QQuickItem *>(u"itemQuantity"_s)->forceActiveFocus();
             // Five candles of 240 are within stock, so the item row itself gives no cause for
             // complaint.
             QTest::keyClick(app.window(), '5');
             app.click(u"allocateButton"_s); // no name, amount or date
             QTest::qWait(600);
         }},
        {u"allocation-form-insufficient-funds"_s, Who::Staff,
         [](AppWindow &app) {
             openAllocationForm(app);
             // More than the 250000 that main puts in the funds, while both item quantities are
             // within stock, so the money is the only thing short.
             app.type(u"amountNeeded"_s, u"300000"_s);
             app.click(u"allocateButton"_s);
             AppWindow::waitUntil([] { return MessageBar::instance()->showing(); });
             QTest::qWait(600);
         }},
        {u"allocation-form-date-picker"_s, Who::Staff,
         [](AppWindow &app) {
             openAllocationForm(app);
             app.click(u"dateButton"_s);
             QTest::qWait(600);
         }},
        {u"members-admin"_s, Who::Staff, [](AppWindow &app) { openMembers(app); }},
        {u"members-search-empty-admin"_s, Who::Staff,
         [](AppWindow &app) {
             openMembers(app);
             // None of the accounts that main creates has this name, so the search comes up empty.
             app.type(u"memberSearch"_s, u"Esperanza"_s);
             QTest::qWait(300);
         }},
        {u"members-confirm-remove-staff-admin"_s, Who::Staff,
         [](AppWindow &app) { askToRemoveRole(app, u"Ana Cruz"_s, u"staff"_s); }},
        {u"members-confirm-remove-own-admin"_s, Who::Staff,
         [](AppWindow &app) { askToRemoveRole(app, u"Jose Reyes"_s, u"admin"_s); }},
        {u"connect"_s, Who::Nobody, [](AppWindow &app) { openRoute(app, u"/connect"_s); }},
        {u"connect-refused-code"_s, Who::Nobody,
         [](AppWindow &app) {
             openConnect(app)->property("code").value<TextHolder *>()->setText(
                 u"vellmoor1-from-the-bulletin"_s);
             app.click(u"connectButton"_s);
             QTest::qWait(300);
         }},
        {u"connect-unreachable"_s, Who::Nobody,
         [](AppWindow &app) {
             QObject *state = openConnect(app);
             app.click(u"manualEntryLink"_s);
             // Port 1 on the local machine, where normally nothing listens, so the attempt fails
             // quickly and without leaving the machine.
             state->property("url").value<TextHolder *>()->setText(u"https://127.0.0.1:1"_s);
             state->property("anonKey").value<TextHolder *>()->setText(u"eyJhbGciOiJIUzI1NiJ9.e30.key"_s);
             app.click(u"connectButton"_s);
             // The connection fails at its own pace, so the shot waits for the error text and not
             // for a fixed time.
             AppWindow::waitUntil([state] { return !state->property("errorText").toString().isEmpty(); });
             QTest::qWait(300);
         }},
        {u"settings-member"_s, Who::Member,
         [](AppWindow &app) {
             // Must come before the page opens, as the page is to find the server saved and no
             // variables set.
             keepServerAsSaved();
             openRoute(app, u"/settings"_s);
         }},
        {u"settings-confirm-change"_s, Who::Member,
         [](AppWindow &app) {
             keepServerAsSaved();
             openRoute(app, u"/settings"_s);
             app.waitForSettled();
             // Only brings up the question; it is not confirmed, so the client keeps its server
             // for the shots that follow.
             app.click(u"changeServerButton"_s);
             QTest::qWait(600);
         }},
    });
    // A forgotten password and the password change. The screenshots' backend sends no mail: its
    // sign-in screen sends members to the parish office, and the code step is reached as a member
    // who already has a code reaches it.
    list.append({
        {u"sign-in-ask-parish-office"_s, Who::Nobody,
         [](AppWindow &app) {
             openRoute(app, u"/"_s);
             AppWindow::waitUntil([&] { return app.find(u"askParishOffice"_s)->isVisible(); });
         }},
        {u"forgot-password"_s, Who::Nobody,
         [](AppWindow &app) {
             openRoute(app, u"/forgot-password"_s);
             app.type(u"email"_s, u"maria.santos@example.org"_s);
         }},
        {u"forgot-password-code"_s, Who::Nobody,
         [](AppWindow &app) { openCodeStep(app, u"a brand new password"_s); }},
        {u"forgot-password-mismatch"_s, Who::Nobody,
         [](AppWindow &app) {
             // Spelt with one s on purpose, so that it differs from the first password; Enter then
             // submits the form and brings out the mismatch.
             openCodeStep(app, u"a brand new pasword"_s);
             app.pressEnter();
         }},
        {u"profile-change-password"_s, Who::Member,
         [](AppWindow &app) { openPasswordChange(app, TestBackend::kPassword); }},
        // A wrong current password: the one refusal that leaves the account as the next pictures
        // need it.
        {u"profile-change-password-wrong-current"_s, Who::Member,
         [](AppWindow &app) {
             openPasswordChange(app, u"not my password"_s);
             app.pressEnter();
             AppWindow::waitUntil([] { return MessageBar::instance()->showing(); });
         }},
    });
    // The screens still to be built, as their frames.
    for (const Route &route : Navigator::routes()) {
        // Routes named here are left out of the plain frames. A new route gets a frame picture by
        // itself; once it has shots of its own above, add its name here. Names must match the
        // navigator's exactly, and adminstipend has no leading slash.
        if (route.name == u"/"_s || route.name == u"/home"_s || route.name == u"/start"_s ||
            route.name == u"/registration"_s || route.name == u"/profile"_s ||
            route.name == u"/inventory"_s || route.name == u"/item"_s || route.name == u"/records"_s ||
            route.name == u"/irecords"_s || route.name == u"/stipends"_s || route.name == u"/admin"_s ||
            route.name == u"adminstipend"_s || route.name == u"/donate"_s || route.name == u"/drecords"_s ||
            route.name == u"/funds"_s || route.name == u"/allocate"_s || route.name == u"/settings"_s ||
            route.name == u"/connect"_s || route.name == u"/members"_s || route.name == u"/forgot-password"_s)
            continue;
        const QString name = route.screen;
        // The file is named after the screen, not the route, so slashes stay out of the file name.
        // The route is captured by value because the lambda runs after this loop has ended.
        list.append({u"screen-"_s + name + u"-staff"_s, Who::Staff,
                     [route](AppWindow &app) { openRoute(app, route.name); }});
    }
    return list;
}

} // namespace

// Creates the accounts, funds and feed pictures once, then takes the shots one after another in a
// single window. Returns 2 without an output folder, 1 at the first picture that cannot be saved,
// and 0 when all are written.
int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
    // Creates the folder with any missing parents and does no harm if it exists. The result is not
    // looked at; a folder that cannot be made shows up as a failed save of the first picture.
    output.mkpath(u"."_s);

    AppWindow app;
    // The account behind every Member shot. Its address is kept because the loop signs in again
    // for each shot.
    const SignedIn member = app.signInNew({.columns = {{u"full_name"_s, u"Maria Santos"_s}}});
    // The staff account also holds the administrator mark, for the funds and stipend screens.
    const SignedIn staff = app.signInNew(
        {.role = Role::Staff, .columns = {{u"full_name"_s, u"Jose Reyes"_s}, {u"admin"_s, u"admin"_s}}});
    // More staff for the stipend list.
    app.signInNew({.role = Role::Staff, .columns = {{u"full_name"_s, u"Ana Cruz"_s}, {u"stipends"_s, 1500}}});
    app.signInNew({.role = Role::Staff,
                   .columns = {{u"full_name"_s, u"Ben Lim"_s}, {u"stipends"_s, QJsonValue::Null}}});
    // The shot of insufficient funds depends on this sum being below the 300000 it asks for.
    TestBackend::admin({u"funds"_s, u"set"_s, u"250000"_s});
    // Has to come before the loop, as both the feed and the allocation form's inventory take their
    // pictures from here.
    uploadFeedPictures(staff.userId);

    int saved = 0;
    for (const Shot &shot : shots()) {
        // Done for every shot, also between two of the same account, so that no session carries
        // over and Nobody really means signed out.
        TestBackend::wait(client().auth().signOut());
        if (shot.who != Who::Nobody) {
            const QString email = shot.who == Who::Member ? member.email : staff.email;
            TestBackend::wait(client().auth().signInWithPassword(email, TestBackend::kPassword));
        }
        // A loop and not a single call, since another message may be showing once the first is
        // dismissed.
        while (MessageBar::instance()->showing()) // each picture shows only its own messages
            MessageBar::instance()->dismiss();
        shot.act(app);
        app.waitForSettled();
        QTest::qWait(400); // pictures and animations
        const QString path = output.filePath(shot.file + u".png"_s);
        // The extension in the path selects PNG. Saving an empty image fails too, so this check
        // also catches a grab that returned nothing.
        if (!app.window()->grabWindow().save(path)) {
            std::fprintf(stderr, "could not save %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
        ++saved;
    }
    // Removes the whole group, and with it the server/url and server/anonKey that
    // keepServerAsSaved wrote, so that no later start picks up this run's server.
    QSettings().remove(u"server"_s);
    std::printf("%d screenshots in %s\n", saved, qPrintable(output.absolutePath()));
    return 0;
}
