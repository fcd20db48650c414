// The inventory screens through the real window against a real backend: the live item list, adding
// an item, changing a quantity, and the history with its tap-to-filter, as staff and members see
// them and as the database holds them afterwards.

#include "add_item.h"
#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "edit_item.h"
#include "errors.h"
#include "inventory_history_item.h"
#include "inventory_records.h"
#include "item.h"
#include "live_list_model.h"
#include "navigator.h"
#include "test_backend.h"
#include "text_holder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;

// Drives one application window through the inventory screens and compares what it shows with what
// the database holds. A test seeds rows by service requests, signs a new user in, types and clicks
// by object name, and waits for the result, because lists and saves finish later. A second
// signed-in client changes quantities behind the window's back and reads the tables, so the checks
// don't depend on the window's own state. The window outlives the single tests while the two
// tables are emptied before each, so messages are compared from a remembered position.
class AppInventoryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void aChangeFromAnotherClientMovesTheItemToTheTop();
    void listAreaBeforeAndAfterTheFirstList_data();
    void listAreaBeforeAndAfterTheFirstList();
    void addItemRefusals_data();
    void addItemRefusals();
    void addItemWritesTheItemAndItsFirstEntry();
    void editSavesTheRowAndItsEntryTogether_data();
    void editSavesTheRowAndItsEntryTogether();
    void aChangeMeanwhileIsRefusedThenSavedDeliberately();
    void aFailedSaveIsShownAndKeepsTheScreen_data();
    void aFailedSaveIsShownAndKeepsTheScreen();
    void aTapNarrowsTheHistoryToOneItem_data();
    void aTapNarrowsTheHistoryToOneItem();
    void aNewEntryWhileFilteredShowsOnlyIfItMatches();

private:
    void open(const QString &route);
    LiveListModel *items() const;
    QQuickItem *card(const QString &list, int index) const;
    QString cardText(const QString &list, int index, const QString &objectName) const;
    void openEditorOf(int index);
    EditItemState *editor() const;
    QObject *pageState() const;
    // Clicks a list's card once the list has laid out its latest rows.
    void tapCard(const QString &list, int index);
    std::unique_ptr<AppWindow> m_app;
    // Declared before m_other so that it is destroyed after it: the client goes first, then the
    // directory it was given.
    QTemporaryDir m_otherStore;
    std::unique_ptr<Supabase::Client> m_other; // another staff member's device
};

namespace {

// The id is left for the database to give. The edit time is set by the caller because the list is
// ordered by it, newest first, and the tests rely on known positions.
QJsonObject itemRow(const QString &name, int quantity, const QString &editedAt)
{
    return {{u"item_name"_s, name},
            {u"quantity_available"_s, quantity},
            {u"item_image"_s, QString(u"https://elsewhere.example/"_s + name + u".png"_s)},
            {u"ename"_s, u"Jose Reyes"_s},
            {u"edited_at"_s, editedAt}};
}

// Sends the rows in one request. They go straight into the table, so no history entry comes with
// them.
void addItems(const QJsonArray &rows)
{
    serviceRequest("POST", u"/rest/v1/inventory"_s, QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// An entry built here names its item but carries no item id, which is enough for the history
// screen, where narrowing goes by name.
QJsonObject entryRow(const QString &name, int before, int after, const QString &date)
{
    return {{u"item_name"_s, name},
            {u"quantity_available_before"_s, before},
            {u"quantity_available_after"_s, after},
            {u"ename"_s, u"Jose Reyes"_s},
            {u"date"_s, date}};
}

// Writes history alone; the items named need not exist in the inventory.
void addEntries(const QJsonArray &rows)
{
    serviceRequest("POST", u"/rest/v1/inventory_history"_s,
                   QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// The tables as another staff member sees them.
QJsonArray inventory(Supabase::Client &staff)
{
    // Ordered by ascending id, so an item added later comes after the seeded ones, whatever its
    // edit time. The live list on the screen runs by edit time instead.
    return TestBackend::wait(staff.from(u"inventory"_s).select(u"*"_s).order(u"item_id"_s, true).execute());
}

QJsonArray history(Supabase::Client &staff)
{
    // Ascending id gives the entries in the order they were written, oldest first, the reverse of
    // the history screen.
    return TestBackend::wait(
        staff.from(u"inventory_history"_s).select(u"*"_s).order(u"id"_s, true).execute());
}

// Arguments for set_item_quantity. The expected value is the quantity the caller believes is
// stored: quantityArgs(id, 5, 12) asks for a change from 12 to 5. The null edit time leaves the
// time to the server.
QJsonObject quantityArgs(qint64 itemId, int quantity, int expected)
{
    return {{u"p_item_id"_s, itemId},
            {u"p_quantity"_s, quantity},
            {u"p_expected_before"_s, expected},
            {u"p_edited_at"_s, QJsonValue::Null}};
}

} // namespace

void AppInventoryTest::initTestCase()
{
    // A skip in initTestCase skips the whole class, and it comes before the window is built, so a
    // run without the backend stops here.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
    m_other = TestBackend::makeClient(m_otherStore.path());
    // The account has to exist before its profile can be changed, as the id comes from signing up.
    // The name set here is the one expected as editor in rows this client changes, and the
    // permission lets it call set_item_quantity.
    const QString id = TestBackend::signUpAndIn(*m_other, TestBackend::uniqueEmail(u"other"_s));
    setProfileColumns(id, R"({"permission":"granted","full_name":"Jose Reyes"})");
}

void AppInventoryTest::init()
{
    // QML warnings start with the qrc:/ address of their file, so a broken binding fails the test
    // even if the values compared are right. The setting ends with the test function and is
    // therefore renewed here.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    // Each test starts from an empty inventory and history.
    serviceRequest("DELETE", u"/rest/v1/inventory_history?id=gt.0"_s);
    // The gt.0 filter matches the rows with a positive id. This also runs between the rows of a
    // data table, so they don't see each other's items.
    serviceRequest("DELETE", u"/rest/v1/inventory?item_id=gt.0"_s);
}

// A failed QVERIFY returns from this helper only, and the calling test goes on to its next line.
// The same holds for the other helpers that verify something.
void AppInventoryTest::open(const QString &route)
{
    QVERIFY(m_app->openRoute(route));
}

LiveListModel *AppInventoryTest::items() const
{
    // Looked up on the current page at each call, so a waiting lambda follows a change of screen
    // to the new page's model. On a page without this property the result is null.
    return m_app->currentPage()->property("items").value<LiveListModel *>();
}

QQuickItem *AppInventoryTest::card(const QString &list, int index) const
{
    // A list view creates delegates only for the part it lays out, so the result is null when the
    // index has no card yet. Callers wait for a card before they use it.
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(m_app->find(list), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                              Q_ARG(int, index));
    return item;
}

QString AppInventoryTest::cardText(const QString &list, int index, const QString &objectName) const
{
    QQuickItem *shown = card(list, index);
    auto *label = shown ? shown->findChild<QQuickItem *>(objectName) : nullptr;
    // A missing card or label gives a readable text such as "<no itemDate>", so a comparison fails
    // with a useful message instead of crashing on a null pointer.
    return label ? label->property("text").toString() : u"<no %1>"_s.arg(objectName);
}

void AppInventoryTest::openEditorOf(int index)
{
    // The model can hold the row before its card exists, so the wait has to come before the click.
    QVERIFY(AppWindow::waitUntil([&] { return card(u"inventoryList"_s, index) != nullptr; }));
    m_app->click(card(u"inventoryList"_s, index)->findChild<QQuickItem *>(u"editItem"_s));
    QVERIFY(m_app->waitForScreen(u"EditItemPage"_s));
    // Callers read and type into the form next, so the screen must have settled first.
    QVERIFY(m_app->waitForSettled());
}

EditItemState *AppInventoryTest::editor() const
{
    return m_app->currentPage()->property("pageState").value<EditItemState *>();
}

QObject *AppInventoryTest::pageState() const
{
    // Returned as a plain QObject so that a property such as isLoading can be read by name,
    // whatever the type of the state.
    return m_app->currentPage()->property("pageState").value<QObject *>();
}

void AppInventoryTest::tapCard(const QString &list, int index)
{
    // A list view puts off layout after its model changes. Without this step, itemAtIndex could
    // return a card from before the change and the click would land on the wrong entry.
    QMetaObject::invokeMethod(m_app->find(list), "forceLayout");
    QVERIFY(AppWindow::waitUntil([&] { return card(list, index) != nullptr; }));
    m_app->click(card(list, index));
}

void AppInventoryTest::aChangeFromAnotherClientMovesTheItemToTheTop()
{
    // The dates fall from Candles to Hymnals, which fixes the starting positions 0, 1 and 2. The
    // quantities cover a normal, an empty and a low stock.
    addItems({itemRow(u"Candles"_s, 40, u"2025-03-03T09:00:00"_s),
              itemRow(u"Rice"_s, 0, u"2025-03-02T09:00:00"_s),
              itemRow(u"Hymnals"_s, 7, u"2025-03-01T09:00:00"_s)});
    m_app->signInNew(
        {.role = Role::Staff, .columns = {{u"full_name"_s, u"Ana Cruz"_s}}, .route = u"/inventory"_s});
    QVERIFY(AppWindow::waitUntil([&] { return items()->count() == 3; }));
    QCOMPARE(items()->index(0).data(Item::ItemNameRole).toString(), u"Candles"_s);
    // The count can reach 3 before the cards are made, so the card gets a wait of its own.
    QVERIFY(AppWindow::waitUntil([&] { return card(u"inventoryList"_s, 1) != nullptr; }));
    QCOMPARE(cardText(u"inventoryList"_s, 1, u"itemAlertText"_s), u"Out of Stock!"_s);
    QCOMPARE(cardText(u"inventoryList"_s, 1, u"itemQuantity"_s), u"Quantity Available: 0"_s);
    QCOMPARE(cardText(u"inventoryList"_s, 2, u"itemDate"_s), u"March 1, 2025"_s);

    // The id is taken before the change, while the item is still known to be at position 2.
    const qint64 hymnals = items()->index(2).data(Item::ItemIdRole).toLongLong();
    // The third argument, 7, is the seeded quantity, so the server accepts the change to 25.
    TestBackend::wait(m_other->rpc(u"set_item_quantity"_s, quantityArgs(hymnals, 25, 7)));

    // The save gives Hymnals, so far the oldest, a new edit time, and that alone lifts it above
    // Candles.
    QVERIFY(AppWindow::waitUntil(
        [&] { return items()->index(0).data(Item::ItemNameRole).toString() == u"Hymnals"_s; }));
    // Still three: the changed row replaced its old version and was not added beside it.
    QCOMPARE(items()->count(), 3);
    QVERIFY(AppWindow::waitUntil([&] { return card(u"inventoryList"_s, 0) != nullptr; }));
    // The model may be ahead of the card, which can show its old text for a moment, so the text is
    // waited for as well.
    QVERIFY(AppWindow::waitUntil(
        [&] { return cardText(u"inventoryList"_s, 0, u"itemQuantity"_s) == u"Quantity Available: 25"_s; }));
    QCOMPARE(cardText(u"inventoryList"_s, 0, u"itemEditor"_s), u"Jose Reyes"_s);
    // 25 is above the low-stock limit of 10, so the alert is hidden. The item still exists in the
    // card, which is why it can be found and asked.
    QVERIFY(!card(u"inventoryList"_s, 0)->findChild<QQuickItem *>(u"itemAlert"_s)->isVisible());
}

void AppInventoryTest::listAreaBeforeAndAfterTheFirstList_data()
{
    QTest::addColumn<QString>("who"); // "staff", "member", "nobody"
    QTest::addColumn<bool>("seeded");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("staff, empty table: an empty list") << u"staff"_s << false << true;
    // The table holds a row, yet the member receives an empty list. That counts as a delivery and
    // brings no error message.
    QTest::newRow("member: the server gives no rows") << u"member"_s << true << true;
    QTest::newRow("signed out: the subscription is refused") << u"nobody"_s << true << false;
}

void AppInventoryTest::listAreaBeforeAndAfterTheFirstList()
{
    QFETCH(QString, who);
    QFETCH(bool, seeded);
    QFETCH(bool, delivered);
    // Where a row is seeded, the count of 0 checked below shows that the server held it back, not
    // that there was nothing to send.
    if (seeded)
        addItems({itemRow(u"Candles"_s, 40, u"2025-03-03T09:00:00"_s)});
    // An earlier test may have left a user signed in on the shared client, so the signed-out case
    // has to be made on purpose.
    if (who == u"nobody"_s)
        TestBackend::wait(client().auth().signOut());
    else
        m_app->signInNew({.role = who == u"staff"_s ? Role::Staff : Role::Member,
                          .columns = {{u"full_name"_s, u"Ana Cruz"_s}}});
    // Messages pile up over the whole run; those after this position belong to this test.
    const qsizetype messagesBefore = m_app->shownMessages().size();

    open(u"/inventory"_s);
    const auto refused = [&] {
        const QStringList shown = m_app->shownMessages().mid(messagesBefore);
        return std::any_of(shown.cbegin(), shown.cend(),
                           [](const QString &m) { return m.startsWith(u"Failed to fetch items: "_s); });
    };
    // Either outcome ends the wait, so a wrong one shows up in the comparisons below and not as a
    // timeout.
    QVERIFY(AppWindow::waitUntil([&] { return items()->delivered() || refused(); }));
    QVERIFY(AppWindow::waitUntil([&] { return !pageState()->property("isLoading").toBool(); }));
    QCOMPARE(items()->delivered(), delivered);
    QCOMPARE(items()->count(), 0);
    // An empty list that was delivered still shows the list itself. The noItems element appears
    // when no list came at all, so the two are never visible together here.
    QCOMPARE(m_app->find(u"inventoryList"_s)->isVisible(), delivered);
    QCOMPARE(m_app->find(u"noItems"_s)->isVisible(), !delivered);
    QVERIFY(!m_app->find(u"inventorySpinner"_s)->isVisible());
    // The admin drawer is offered whoever is signed in.
    QVERIFY(m_app->find(u"endMenuButton"_s)->isVisible());
    QCOMPARE(refused(), !delivered);
    if (delivered)
        QCOMPARE(m_app->shownMessages().mid(messagesBefore), QStringList());
}

void AppInventoryTest::addItemRefusals_data()
{
    QTest::addColumn<bool>("staff");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quantity");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("nameHint");
    QTest::addColumn<QString>("quantityHint");
    QTest::addColumn<QString>("message"); // after "Item Image picked"; empty: none

    // Both hints are expected from a single click, so the check must not stop at the first bad
    // field. The picture is set to keep its own message out of the way.
    QTest::newRow("both fields empty")
        << true << u""_s << u""_s << true << u"Enter the item name"_s << u"Enter the quantity"_s << QString();
    QTest::newRow("no picture") << true << u"Candles"_s << u"12"_s << false << QString() << QString()
                                << u"Please pick an image"_s;
    // A badly typed quantity is told by the hint at its field and brings no message.
    QTest::newRow("quantity with a fraction")
        << true << u"Candles"_s << u"12.5"_s << true << QString() << u"Enter a whole number"_s << QString();
    QTest::newRow("quantity in words")
        << true << u"Candles"_s << u"ten"_s << true << QString() << u"Enter a whole number"_s << QString();
    // The form itself is complete, so the refusal can only come from the server, and it arrives as
    // a message, not as a hint.
    QTest::newRow("a member: the server refuses") << false << u"Candles"_s << u"12"_s << true << QString()
                                                  << QString() << u"Only parish staff may do this."_s;
}

void AppInventoryTest::addItemRefusals()
{
    QFETCH(bool, staff);
    QFETCH(QString, name);
    QFETCH(QString, quantity);
    QFETCH(bool, picture);
    QFETCH(QString, nameHint);
    QFETCH(QString, quantityHint);
    QFETCH(QString, message);
    m_app->signInNew({.role = staff ? Role::Staff : Role::Member,
                      .columns = {{u"full_name"_s, u"Ana Cruz"_s}},
                      .route = u"/inventory"_s});
    Navigator::instance()->pushNamed(u"/item"_s);
    QVERIFY(m_app->waitForScreen(u"AddItemPage"_s));
    auto *page = m_app->currentPage()->property("pageState").value<AddItemState *>();
    // The editor's name arrives some time after the screen opens, and the saved row carries it, so
    // clicking earlier would test a different state.
    QVERIFY(AppWindow::waitUntil([&] { return !page->editorName().isEmpty(); }));
    QStringList expected;
    // Taken before the picture is set, because that step shows a message which belongs to the
    // expected ones.
    const qsizetype messagesBefore = m_app->shownMessages().size();
    if (picture) {
        // Hands over the address as a finished upload would, so no file dialog and no real upload
        // are needed.
        page->onUpload(u"https://elsewhere.example/candles.png"_s);
        expected.append(u"Item Image picked"_s);
    }
    if (!message.isEmpty())
        expected.append(message);
    m_app->type(u"itemName"_s, name);
    m_app->type(u"quantity"_s, quantity);
    m_app->click(u"addItemButton"_s);
    // Waits for a number of messages: a member's attempt expects two, the picked image and the
    // refusal. Where the hints are the answer, the count is met at once and the comparisons below
    // do the checking.
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->shownMessages().size() >= messagesBefore + expected.size(); }));
    QVERIFY(AppWindow::waitUntil([&] { return !page->isLoading(); }));

    QCOMPARE(m_app->currentScreen(), u"AddItemPage"_s);
    QCOMPARE(page->itemName()->errorText(), nameHint);
    QCOMPARE(page->quantity()->errorText(), quantityHint);
    // Compares the exact list, so an additional message fails the test as well as a missing one.
    QCOMPARE(m_app->shownMessages().mid(messagesBefore), expected);
    QCOMPARE(page->itemName()->text(), name); // the form stays as typed
    QCOMPARE(page->imageUrl().isEmpty(), !picture);
    // A refused item must leave neither a row nor a history entry behind.
    QCOMPARE(inventory(*m_other), QJsonArray());
    QCOMPARE(history(*m_other), QJsonArray());
}

void AppInventoryTest::addItemWritesTheItemAndItsFirstEntry()
{
    // An older item is already there, so the new one has to prove its place: first on the screen
    // by edit time, second in the table by id.
    addItems({itemRow(u"Rice"_s, 30, u"2025-03-02T09:00:00"_s)});
    m_app->signInNew(
        {.role = Role::Staff, .columns = {{u"full_name"_s, u"Maria Santos"_s}}, .route = u"/inventory"_s});
    QVERIFY(AppWindow::waitUntil([&] { return items()->count() == 1; }));
    // The message bar of an earlier test lies over the button until it goes.
    QQuickItem *bar = m_app->find(u"messageBar"_s);
    QVERIFY(bar);
    QVERIFY(AppWindow::waitUntil([&] { return !bar->isVisible(); }));
    m_app->click(u"addItem"_s);
    QVERIFY(m_app->waitForScreen(u"AddItemPage"_s));
    auto *page = m_app->currentPage()->property("pageState").value<AddItemState *>();
    QVERIFY(AppWindow::waitUntil([&] { return !page->editorName().isEmpty(); }));
    page->onUpload(u"https://elsewhere.example/candles.png"_s);
    // The spaces around the name and the number are typed on purpose; the stored values must come
    // out trimmed, as "Altar candles" and 24.
    m_app->type(u"itemName"_s, u"  Altar candles "_s);
    m_app->type(u"quantity"_s, u" 24 "_s);
    m_app->click(u"addItemButton"_s);

    // The add screen is replaced by a new inventory screen above the one that opened it.
    QVERIFY(AppWindow::waitUntil(
        [&] { return m_app->depth() == 2 && m_app->currentScreen() == u"InventoryPage"_s; }));
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().contains(u"Item Added!"_s); }));
    QVERIFY(AppWindow::waitUntil([&] { return items()->count() == 2; }));
    // The seeded item's date lies in the past, so the new one comes first.
    QCOMPARE(items()->index(0).data(Item::ItemNameRole).toString(), u"Altar candles"_s);

    const QJsonArray rows = inventory(*m_other);
    QCOMPARE(rows.size(), 2);
    const QJsonObject item = rows.at(1).toObject();
    QCOMPARE(item.value(u"item_name"_s).toString(), u"Altar candles"_s);
    QCOMPARE(item.value(u"quantity_available"_s).toInt(), 24);
    QCOMPARE(item.value(u"item_image"_s).toString(), u"https://elsewhere.example/candles.png"_s);
    QCOMPARE(item.value(u"ename"_s).toString(), u"Maria Santos"_s);
    // The server-side row has to name the account as well as the person, and the account is the
    // one signed in on the window's client.
    QCOMPARE(item.value(u"last_editor_id"_s).toString(), client().auth().currentUserId());
    const QJsonArray entries = history(*m_other);
    // The seeded item was put straight into the table and has no entry, so this single one must
    // belong to the new item. It runs from 0 to 24.
    QCOMPARE(entries.size(), 1);
    const QJsonObject entry = entries.at(0).toObject();
    QCOMPARE(entry.value(u"item_name"_s).toString(), u"Altar candles"_s);
    QCOMPARE(entry.value(u"quantity_available_before"_s).toInt(), 0);
    QCOMPARE(entry.value(u"quantity_available_after"_s).toInt(), 24);
    QCOMPARE(entry.value(u"ename"_s).toString(), u"Maria Santos"_s);
    // Item and entry share one timestamp, which ties the entry to the save that wrote it.
    QCOMPARE(entry.value(u"date"_s), item.value(u"edited_at"_s));
}

void AppInventoryTest::editSavesTheRowAndItsEntryTogether_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("saved");

    QTest::newRow("new quantity") << u"7"_s << 7;
    // Saving without a change is still a save: it writes an entry from 12 to 12 and the new
    // editor's name.
    QTest::newRow("unchanged") << u"12"_s << 12;
    QTest::newRow("empty keeps the old quantity") << u""_s << 12;
    // The add screen refuses such text with a hint, while the edit screen falls back to the old
    // quantity and saves.
    QTest::newRow("not a number keeps the old quantity") << u"a dozen"_s << 12;
}

void AppInventoryTest::editSavesTheRowAndItsEntryTogether()
{
    QFETCH(QString, typed);
    QFETCH(int, saved);
    addItems({itemRow(u"Candles"_s, 12, u"2025-03-03T09:00:00"_s)});
    m_app->signInNew(
        {.role = Role::Staff, .columns = {{u"full_name"_s, u"Maria Santos"_s}}, .route = u"/inventory"_s});
    QVERIFY(AppWindow::waitUntil([&] { return items()->count() == 1; }));
    openEditorOf(0);
    QCOMPARE(m_app->find(u"editingItem"_s)->property("text").toString(), u"Editing Item: Candles"_s);
    QCOMPARE(editor()->quantity()->text(), u"12"_s);
    // The field opens holding "12", so it is emptied first; otherwise the typed text would not
    // stand alone.
    editor()->quantity()->setText({});
    m_app->type(u"quantity"_s, typed);
    m_app->click(u"saveChanges"_s);

    QVERIFY(AppWindow::waitUntil([&] { return m_app->currentScreen() == u"InventoryPage"_s; }));
    // By now the inventory screen is current again, so the lookup reads its live list, which may
    // need a moment to show the saved quantity.
    QVERIFY(AppWindow::waitUntil(
        [&] { return items()->index(0).data(Item::QuantityAvailableRole).toInt() == saved; }));
    const QJsonObject item = inventory(*m_other).at(0).toObject();
    QCOMPARE(item.value(u"quantity_available"_s).toInt(), saved);
    QCOMPARE(item.value(u"ename"_s).toString(), u"Maria Santos"_s);
    const QJsonArray entries = history(*m_other);
    // One save gives one entry, even when the quantity stays at 12.
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0)[u"quantity_available_before"_s].toInt(), 12);
    QCOMPARE(entries.at(0)[u"quantity_available_after"_s].toInt(), saved);
    QCOMPARE(entries.at(0)[u"ename"_s].toString(), u"Maria Santos"_s);
    QCOMPARE(entries.at(0)[u"date"_s], item.value(u"edited_at"_s));
}

void AppInventoryTest::aChangeMeanwhileIsRefusedThenSavedDeliberately()
{
    addItems({itemRow(u"Candles"_s, 12, u"2025-03-03T09:00:00"_s)});
    m_app->signInNew(
        {.role = Role::Staff, .columns = {{u"full_name"_s, u"Maria Santos"_s}}, .route = u"/inventory"_s});
    QVERIFY(AppWindow::waitUntil([&] { return items()->count() == 1; }));
    const qint64 id = items()->index(0).data(Item::ItemIdRole).toLongLong();
    openEditorOf(0);
    // The change to 5 happens after the editor has opened with 12, so the value the editor holds
    // is out of date when it saves.
    TestBackend::wait(m_other->rpc(u"set_item_quantity"_s, quantityArgs(id, 5, 12)));
    editor()->quantity()->setText({});
    m_app->type(u"quantity"_s, u"20"_s);
    const qsizetype messagesBefore = m_app->shownMessages().size();
    m_app->click(u"saveChanges"_s);

    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > messagesBefore; }));
    // The message names the quantity now stored, so the user can decide whether 20 is still right.
    QCOMPARE(m_app->shownMessages().mid(messagesBefore),
             QStringList{u"Quantity changed to 5 while you were editing."_s});
    QVERIFY(AppWindow::waitUntil([&] { return !editor()->isLoading(); }));
    QCOMPARE(m_app->currentScreen(), u"EditItemPage"_s);
    QCOMPARE(editor()->quantity()->text(), u"20"_s);
    // The editor has taken over 5 as its old quantity but kept the typed 20. This is what lets the
    // next click succeed, because it now expects the value that is really stored.
    QCOMPARE(editor()->oldQuantity(), 5);
    // The refused save has not touched the row.
    QCOMPARE(inventory(*m_other).at(0)[u"quantity_available"_s].toInt(), 5);

    // The same click with the same text, now a deliberate choice made with the new quantity known.
    m_app->click(u"saveChanges"_s);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->currentScreen() == u"InventoryPage"_s; }));
    QCOMPARE(inventory(*m_other).at(0)[u"quantity_available"_s].toInt(), 20);
    // Every entry starts where the one before it ended.
    const QJsonArray entries = history(*m_other);
    // Two entries, from 12 to 5 and from 5 to 20; the refused attempt left none.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.at(0)[u"quantity_available_before"_s].toInt(), 12);
    QCOMPARE(entries.at(0)[u"quantity_available_after"_s].toInt(), 5);
    QCOMPARE(entries.at(0)[u"ename"_s].toString(), u"Jose Reyes"_s);
    QCOMPARE(entries.at(1)[u"quantity_available_before"_s].toInt(), 5);
    QCOMPARE(entries.at(1)[u"quantity_available_after"_s].toInt(), 20);
    QCOMPARE(entries.at(1)[u"ename"_s].toString(), u"Maria Santos"_s);
}

void AppInventoryTest::aFailedSaveIsShownAndKeepsTheScreen_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("withdrawPermission"); // while the screen is open
    QTest::addColumn<QString>("message");

    // -4 is a whole number, so it passes the parser and is left for the server to refuse.
    QTest::newRow("a quantity the server refuses") << u"-4"_s << false << u"Please enter a valid quantity."_s;
    QTest::newRow("staff permission withdrawn meanwhile")
        << u"3"_s << true << u"Only parish staff may do this."_s;
}

void AppInventoryTest::aFailedSaveIsShownAndKeepsTheScreen()
{
    QFETCH(QString, typed);
    QFETCH(bool, withdrawPermission);
    QFETCH(QString, message);
    addItems({itemRow(u"Candles"_s, 12, u"2025-03-03T09:00:00"_s)});
    // The id is kept so that the permission can be taken from this very user later.
    const QString userId =
        m_app
            ->signInNew(
                {.role = Role::Staff, .columns = {{u"full_name"_s, u"Ana Cruz"_s}}, .route = u"/inventory"_s})
            .userId;
    QVERIFY(AppWindow::waitUntil([&] { return items()->count() == 1; }));
    openEditorOf(0);
    // Done once the editor is open: the user reached the screen as staff, so it is the save itself
    // that has to be refused.
    if (withdrawPermission)
        setProfileColumns(userId, R"({"permission":null})");
    editor()->quantity()->setText({});
    m_app->type(u"quantity"_s, typed);
    const qsizetype messagesBefore = m_app->shownMessages().size();
    m_app->click(u"saveChanges"_s);

    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > messagesBefore; }));
    QCOMPARE(m_app->shownMessages().mid(messagesBefore), QStringList{message});
    QVERIFY(AppWindow::waitUntil([&] { return !editor()->isLoading(); }));
    QCOMPARE(m_app->currentScreen(), u"EditItemPage"_s);
    // The typed text stays for another try, while the row keeps 12 and no entry is written.
    QCOMPARE(editor()->quantity()->text(), typed);
    QCOMPARE(inventory(*m_other).at(0)[u"quantity_available"_s].toInt(), 12);
    QCOMPARE(history(*m_other), QJsonArray());
}

void AppInventoryTest::aTapNarrowsTheHistoryToOneItem_data()
{
    QTest::addColumn<int>("tapped"); // the card's place in the full list, newest first
    QTest::addColumn<QStringList>("narrowed");

    // Newest first: Candles 04, Rice 03, candles 02, Candles 01.
    QTest::newRow("Candles") << 0 << QStringList{u"Candles"_s, u"Candles"_s};
    // Names are compared with letter case, so "candles" is narrowed to its one entry and the two
    // for "Candles" are left out.
    QTest::newRow("candles, another item by its letter case") << 2 << QStringList{u"candles"_s};
    QTest::newRow("Rice") << 1 << QStringList{u"Rice"_s};
}

void AppInventoryTest::aTapNarrowsTheHistoryToOneItem()
{
    QFETCH(int, tapped);
    QFETCH(QStringList, narrowed);
    // Seeded oldest first, while the screen shows newest first, so the last row here is the card
    // at position 0.
    addEntries({entryRow(u"Candles"_s, 0, 40, u"2025-03-01T09:00:00"_s),
                entryRow(u"candles"_s, 0, 6, u"2025-03-02T09:00:00"_s),
                entryRow(u"Rice"_s, 0, 30, u"2025-03-03T09:00:00"_s),
                entryRow(u"Candles"_s, 40, 35, u"2025-03-04T09:00:00"_s)});
    m_app->signInNew(
        {.role = Role::Staff, .columns = {{u"full_name"_s, u"Ana Cruz"_s}}, .route = u"/records"_s});
    m_app->click(u"inventoryRecords"_s);
    QVERIFY(m_app->waitForScreen(u"InventoryRecords"_s));
    QVERIFY(m_app->waitForSettled());
    auto *page = m_app->currentPage()->property("pageState").value<InventoryRecordsState *>();
    // Waits for the fourth card as well as the fourth row, because the texts of cards 0 and 3 are
    // read below.
    QVERIFY(
        AppWindow::waitUntil([&] { return page->shown()->rowCount() == 4 && card(u"historyList"_s, 3); }));
    // Reads the names from the shown model and not from the cards, so the result does not depend
    // on which cards exist.
    const auto shownNames = [&] {
        QStringList names;
        for (int i = 0; i < page->shown()->rowCount(); ++i)
            names.append(page->shown()->index(i, 0).data(InventoryHistoryItem::ItemNameRole).toString());
        return names;
    };
    const QStringList all{u"Candles"_s, u"Rice"_s, u"candles"_s, u"Candles"_s};
    QCOMPARE(shownNames(), all);
    QCOMPARE(cardText(u"historyList"_s, 3, u"historyBefore"_s), u"0"_s);
    QCOMPARE(cardText(u"historyList"_s, 0, u"historyDate"_s), u"Date: March 4, 2025"_s);

    tapCard(u"historyList"_s, tapped);
    QVERIFY(AppWindow::waitUntil([&] { return shownNames() == narrowed; }));
    // Both entries have the same name, so the order shows in the quantity: the newer one ended at
    // 35, the older at 40.
    if (narrowed.size() == 2) // newest first
        QCOMPARE(page->shown()->index(0, 0).data(InventoryHistoryItem::QuantityAfterRole).toInt(), 35);

    // A tap on any shown card brings every entry back, and the next tap narrows again.
    tapCard(u"historyList"_s, int(narrowed.size()) - 1);
    QVERIFY(AppWindow::waitUntil([&] { return shownNames() == all; }));
    // With the full list back, the original position points at the same entry as before.
    tapCard(u"historyList"_s, tapped);
    QVERIFY(AppWindow::waitUntil([&] { return shownNames() == narrowed; }));
}

void AppInventoryTest::aNewEntryWhileFilteredShowsOnlyIfItMatches()
{
    addEntries({entryRow(u"Candles"_s, 0, 40, u"2025-03-01T09:00:00"_s),
                entryRow(u"Rice"_s, 0, 30, u"2025-03-02T09:00:00"_s)});
    m_app->signInNew(
        {.role = Role::Staff, .columns = {{u"full_name"_s, u"Ana Cruz"_s}}, .route = u"/irecords"_s});
    auto *page = m_app->currentPage()->property("pageState").value<InventoryRecordsState *>();
    QVERIFY(AppWindow::waitUntil([&] { return page->shown()->rowCount() == 2; }));
    // Narrows through the page's state, without a tap, so the test depends on the filter alone.
    page->toggleSorting(u"Candles"_s);
    QCOMPARE(page->shown()->rowCount(), 1);

    addEntries({entryRow(u"Rice"_s, 30, 25, u"2025-03-05T09:00:00"_s)});
    // Waits on the full list, which proves that the new entry has arrived. The shown count alone
    // could not tell an entry that was filtered out from one still on its way.
    QVERIFY(AppWindow::waitUntil([&] { return page->entries()->count() == 3; }));
    QCOMPARE(page->shown()->rowCount(), 1);

    addEntries({entryRow(u"Candles"_s, 40, 38, u"2025-03-06T09:00:00"_s)});
    // The matching entry joins the narrowed list without another tap and, being the newest, goes
    // to the top with 38.
    QVERIFY(AppWindow::waitUntil([&] { return page->shown()->rowCount() == 2; }));
    QCOMPARE(page->shown()->index(0, 0).data(InventoryHistoryItem::QuantityAfterRole).toInt(), 38);
}

// The screens need a GUI application, unlike the record tests. As there, the moc output is
// included because the test class is defined in this source file.
QTEST_MAIN(AppInventoryTest)
#include "app_inventory_test.moc"
