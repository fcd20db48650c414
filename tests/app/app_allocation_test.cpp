// Allocating funds and items to an event, through the real window against a real backend: the
// form, the one call that writes everything or nothing, and the list that shows the result.

#include "allocation_form.h"
#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "live_list_model.h"
#include "message_bar.h"
#include "navigator.h"
#include "test_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>
#include <functional>

using namespace Qt::StringLiterals;

// One inventory item of a case: its name, its stock, and the quantity given to the event.
struct Given {
    // Doubles as the key of the item: rowOf() builds the row's object name from it, and the stored
    // inventory is matched by it, so the names within one case must differ.
    QString name;
    qint64 stock;
    // Typed into the form digit by digit. The cases keep it at or below the stock they start with;
    // 40 of 40 is the upper edge and empties the item.
    qint64 quantity;
};
// Lets a whole list of items travel as one column of a data table, which stores its cells by
// metatype.
Q_DECLARE_METATYPE(QList<Given>)

class AppAllocationTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void allocationIsWrittenWhole_data();
    void allocationIsWrittenWhole();
    void insufficientFundsKeepTheForm();
    void stockLoweredMeanwhileWritesNothing();
    void listShowsEndedAndUpcomingCards();
    void datePickerOkWithoutATapTakesToday();
    void datePickerOffersTheStatesDays_data();
    void datePickerOffersTheStatesDays();

private:
    qint64 addItem(const QString &name, qint64 stock);
    void openForm();
    void fillForm(const QString &event, const QString &amount, const QList<Given> &items);
    AllocationFormState *form() const;
    QQuickItem *rowOf(const QString &itemName) const;
    QObject *openDatePicker();
    void pressOk(QObject *picker);
    qint64 storedTotal() const;
    QJsonArray rows(const QString &table, const QString &orderBy) const;
    std::unique_ptr<AppWindow> m_app;
    QString m_userId;
};

void AppAllocationTest::initTestCase()
{
    // An empty URL means there is no backend to talk to. A skip in initTestCase() skips all the
    // test functions, so no case runs with m_app still null.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    // One window serves the whole run, which is why init() has to clear its leftovers instead of
    // starting a new one.
    m_app = std::make_unique<AppWindow>();
}

void AppAllocationTest::init()
{
    // The setting lasts for one test function only, so it is made again before each. It comes
    // first so that warnings raised during the rest of init() count as well.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    // The filters match every positive id, so these tables start empty: the cases count whole
    // tables and take inventory.at(0) for the first item they added. The funds ledger is not
    // emptied here, so its one reader filters by user instead.
    for (const QString &table :
         {u"allocations?id=gt.0"_s, u"inventory_history?id=gt.0"_s, u"inventory?item_id=gt.0"_s})
        serviceRequest("DELETE", u"/rest/v1/"_s + table);
    // A new user for each case, with the full name the cases later expect on the allocation, the
    // history and the changed inventory. The id picks this case's own entry out of the ledger.
    m_userId = m_app->signInNew({.role = Role::Staff, .columns = {{u"full_name"_s, u"Jose Reyes"_s}}}).userId;
    // Each case starts with the window's message bar gone, as a user would see the screen.
    QVERIFY(AppWindow::waitUntil([&] { return !m_app->find(u"messageBar"_s)->isVisible(); }));
}

// Inserts the item, then reads its id back by name. The query asks for a single row, so the name
// must not be in the table yet.
qint64 AppAllocationTest::addItem(const QString &name, qint64 stock)
{
    // The name in ename differs from the signed-in user's, so a later match proves that the
    // allocation rewrote it. The old edited_at is expected to survive unchanged.
    const QJsonObject row{{u"item_name"_s, name},
                          {u"quantity_available"_s, stock},
                          {u"item_image"_s, u"https://elsewhere.example/item.jpg"_s},
                          {u"ename"_s, u"Ana Cruz"_s},
                          {u"edited_at"_s, u"2025-01-01T08:00:00"_s}};
    serviceRequest("POST", u"/rest/v1/inventory"_s, QJsonDocument(row).toJson(QJsonDocument::Compact));
    const QJsonObject stored = TestBackend::wait(
        client().from(u"inventory"_s).select(u"item_id"_s).eq(u"item_name"_s, name).single());
    return stored.value(u"item_id"_s).toInteger();
}

// Goes through the list instead of straight to the form, so that the form lies on top of it and a
// finished allocation can come back to a stack of depth 1.
void AppAllocationTest::openForm()
{
    Navigator::instance()->clearAndOpenNamed(u"/allocate"_s);
    QVERIFY(m_app->waitForScreen(u"AllocationPage"_s));
    m_app->click(u"addAllocation"_s);
    QVERIFY(m_app->waitForScreen(u"AllocationFormPage"_s));
}

// Asked of the current page each time, never kept, because pages come and go. It gives null on a
// page whose state is of another type, so call it only while the form is on screen.
AllocationFormState *AppAllocationTest::form() const
{
    return m_app->currentPage()->property("pageState").value<AllocationFormState *>();
}

// May be asked before the row exists, so fillForm() tests the result before using it.
QQuickItem *AppAllocationTest::rowOf(const QString &itemName) const
{
    return m_app->find(u"itemRow_"_s + itemName);
}

// The first item under `root`, breadth first, that `match` accepts; null when none does.
static QQuickItem *findItem(QQuickItem *root, const std::function<bool(QQuickItem *)> &match)
{
    // Used as a queue: items are taken from the front and their children added at the back, so a
    // shallow match wins over a deeper one. A null root is passed over like any other null entry,
    // which leaves the queue empty and gives null.
    QList<QQuickItem *> items{root};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeFirst();
        if (item && match(item))
            return item;
        if (item)
            items.append(item->childItems());
    }
    return nullptr;
}

// Gives null when the picker does not open in time. QVERIFY cannot be used here, as it returns
// without a value, so the callers check the result themselves.
QObject *AppAllocationTest::openDatePicker()
{
    // The wait below is for `opened`, which a popup reports only once its opening transition has
    // ended; taps on cells still in motion could miss.
    m_app->click(u"dateButton"_s);
    QObject *picker = m_app->findObject(u"datePicker"_s);
    if (!AppWindow::waitUntil([&] { return picker->property("opened").toBool(); }))
        return nullptr;
    return picker;
}

// The dialog's own OK button, as a person presses it; waits until the dialog has closed.
void AppAllocationTest::pressOk(QObject *picker)
{
    // Only the footer is searched, so a button in the picker's content cannot match. The type is
    // tested by class name, which needs no private Qt header.
    QQuickItem *ok = findItem(picker->property("footer").value<QQuickItem *>(), [](QQuickItem *item) {
        return item->inherits("QQuickAbstractButton") && item->property("text").toString() == u"OK"_s;
    });
    QVERIFY(ok);
    m_app->click(ok);
    // `visible` and not `opened`: the latter turns false as soon as the closing starts, while the
    // dialog still covers the form.
    QVERIFY(AppWindow::waitUntil([&] { return !picker->property("visible").toBool(); }));
}

// Fills in every field but does not press "Allocate". `items` must name exactly the inventory the
// case has added, in the order in which the items are to be checked.
void AppAllocationTest::fillForm(const QString &event, const QString &amount, const QList<Given> &items)
{
    // The form loads its items by itself after it opens. The count can only agree when the
    // inventory holds nothing but this case's items.
    QVERIFY(AppWindow::waitUntil([&] { return form()->items()->count() == items.size(); }));
    m_app->type(u"eventName"_s, event);
    m_app->type(u"amountNeeded"_s, amount);
    const QDate tomorrow = QDate::currentDate().addDays(1);
    // Set through the form's state, since the picker has cases of its own. Tomorrow lies in the
    // allowed range on whatever day the test runs, and the month counts from 1 here.
    form()->pickDate(tomorrow.year(), tomorrow.month(), tomorrow.day());
    m_app->click(u"itemsButton"_s);
    for (const Given &item : items) {
        // A row can exist before it is shown, and a click needs it shown. The first call guards
        // the second against null.
        QVERIFY(AppWindow::waitUntil([&] { return rowOf(item.name) && rowOf(item.name)->isVisible(); }));
        QQuickItem *row = rowOf(item.name);
        // Checked in the order of `items`, not of the list on screen. The allocation stores names
        // and quantities in checking order, and that is what the case compares.
        m_app->click(row->findChild<QQuickItem *>(u"itemCheck"_s));
        auto *quantity = row->findChild<QQuickItem *>(u"itemQuantity"_s);
        // Keys sent to the window go to whichever item has the focus, so the field must have it
        // first. A quantity of 12 arrives as the keys 1 and 2.
        quantity->forceActiveFocus();
        for (const QChar c : QString::number(item.quantity))
            QTest::keyClick(m_app->window(), c.toLatin1());
    }
}

// Asks the backend and not the form, so it shows what was really written. The table is expected to
// hold one row.
qint64 AppAllocationTest::storedTotal() const
{
    return TestBackend::wait(client().from(u"funds"_s).select(u"total_funds"_s).single())
        .value(u"total_funds"_s)
        .toInteger();
}

// Reads the whole table in ascending order of the given column. Ordered by an id, the rows come in
// the order of insertion, so history.at(i) can be held against item i.
QJsonArray AppAllocationTest::rows(const QString &table, const QString &orderBy) const
{
    auto query = client().from(table).select(u"*"_s);
    query.order(orderBy, true);
    return TestBackend::wait(query.execute());
}

void AppAllocationTest::allocationIsWrittenWhole_data()
{
    QTest::addColumn<qint64>("funds");
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<QList<Given>>("items"); // in checking order

    // The chairs are given away completely, 40 of 40, so their stock ends at 0; the sacks go from
    // 20 to 15 and the candles from 100 to 88. The funds fall from 250000 to 248500.
    QTest::newRow("three items, checked out of list order")
        << qint64(250000) << qint64(1500)
        << QList<Given>{{u"Rice sacks"_s, 20, 5}, {u"Folding chairs"_s, 40, 40}, {u"Candles"_s, 100, 12}};
    // The lower edge for the funds: 1500 less 1500 leaves 0, which must still be accepted.
    QTest::newRow("funds exactly the amount")
        << qint64(1500) << qint64(1500) << QList<Given>{{u"Candles"_s, 100, 1}};
}

void AppAllocationTest::allocationIsWrittenWhole()
{
    QFETCH(qint64, funds);
    QFETCH(qint64, amount);
    QFETCH(QList<Given>, items);
    // The funds and the items have to be in place before the form opens, as fillForm() expects the
    // form to list them all.
    TestBackend::admin({u"funds"_s, u"set"_s, QString::number(funds)});
    for (const Given &item : items)
        addItem(item.name, item.stock);
    openForm();
    // Waits until the funds have been loaded. The number is shown without separators, so 250000
    // reads as ₱250000.
    QVERIFY(AppWindow::waitUntil([&] {
        return m_app->find(u"currentFunds"_s)->property("text").toString() ==
               u"Church Current Funds: ₱"_s + QString::number(funds);
    }));
    fillForm(u"Parish fiesta"_s, QString::number(amount), items);
    QVERIFY(m_app->find(u"allocateButton"_s)->isEnabled());

    m_app->click(u"allocateButton"_s);
    QVERIFY(m_app->waitForScreen(u"AllocationPage"_s));
    // A depth of 1 tells a return to the list from a second list opened on top of the form.
    QCOMPARE(m_app->depth(), 1);

    QCOMPARE(storedTotal(), funds - amount);
    const QJsonArray allocations = rows(u"allocations"_s, u"id"_s);
    QCOMPARE(allocations.size(), 1);
    const QJsonObject allocation = allocations.at(0).toObject();
    QCOMPARE(allocation[u"event_name"_s].toString(), u"Parish fiesta"_s);
    QCOMPARE(allocation[u"funds_allocated"_s].toDouble(), double(amount));
    QCOMPARE(allocation[u"allocated_by"_s].toString(), m_userId);
    QCOMPARE(allocation[u"allocated_byname"_s].toString(), u"Jose Reyes"_s);
    // 19 characters reach to the end of the seconds (10 for the date, 1 for the T, 8 for the
    // time), so a fraction or an offset behind them is left out. The event is stored at the start
    // of its day.
    QCOMPARE(allocation[u"date"_s].toString().left(19),
             QDate::currentDate().addDays(1).startOfDay().toString(u"yyyy-MM-ddTHH:mm:ss"_s));
    // One history row for each item, written in checking order.
    const QJsonArray history = rows(u"inventory_history"_s, u"id"_s);
    QCOMPARE(history.size(), items.size());
    const QJsonArray inventory = rows(u"inventory"_s, u"item_id"_s);
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Given &item = items.at(i);
        // The two arrays run in parallel: index 1 holds the chairs in `items` and their 40 in
        // `quantities`.
        QCOMPARE(allocation[u"items"_s][i].toString(), item.name);
        QCOMPARE(allocation[u"quantities"_s][i].toInteger(), item.quantity);
        QCOMPARE(history.at(i)[u"item_name"_s].toString(), item.name);
        QCOMPARE(history.at(i)[u"quantity_available_before"_s].toInteger(), item.stock);
        QCOMPARE(history.at(i)[u"quantity_available_after"_s].toInteger(), item.stock - item.quantity);
        QCOMPARE(history.at(i)[u"ename"_s].toString(), u"Jose Reyes"_s);
        // Matched by name, because the inventory is ordered by item id and not by checking order.
        for (const QJsonValue &stored : inventory) {
            if (stored[u"item_name"_s].toString() != item.name)
                continue;
            QCOMPARE(stored[u"quantity_available"_s].toInteger(), item.stock - item.quantity);
            QCOMPARE(stored[u"ename"_s].toString(), u"Jose Reyes"_s);
            // Still the time addItem() gave: an allocation changes the stock and ename but leaves
            // edited_at alone.
            QCOMPARE(stored[u"edited_at"_s].toString().left(19), u"2025-01-01T08:00:00"_s);
        }
    }
    // The ledger outlives the cases, so it is narrowed to this case's user, who has made a single
    // allocation.
    const QJsonArray ledger = TestBackend::wait(
        client().from(u"church_funds_ledger"_s).select(u"*"_s).eq(u"actor"_s, m_userId).execute());
    QCOMPARE(ledger.size(), 1);
    QCOMPARE(ledger.at(0)[u"kind"_s].toString(), u"allocation"_s);
    // Money going out is entered as a negative amount: an allocation of 1500 appears as -1500.
    QCOMPARE(ledger.at(0)[u"amount"_s].toInteger(), -amount);

    // The list already shows it, as an event still to come.
    auto *list = m_app->currentPage()->property("allocations").value<LiveListModel *>();
    QVERIFY(AppWindow::waitUntil([&] { return list->count() == 1; }));
}

// The smallest shortage there is, 999 held against 1000 asked. The stock is ample, 3 of 100, so
// the funds alone can cause the refusal.
void AppAllocationTest::insufficientFundsKeepTheForm()
{
    TestBackend::admin({u"funds"_s, u"set"_s, u"999"_s});
    addItem(u"Candles"_s, 100);
    openForm();
    fillForm(u"Parish fiesta"_s, u"1000"_s, {{u"Candles"_s, 100, 3}});
    // Counted before the press, as the window is shared and may have shown messages before; only
    // growth proves that a new one came.
    const qsizetype before = m_app->shownMessages().size();

    m_app->click(u"allocateButton"_s);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > before; }));
    QCOMPARE(m_app->shownMessages().constLast(), u"Insufficient funds. Available: 999"_s);
    QCOMPARE(MessageBar::instance()->kind(), MessageBar::Plain);
    // The form is back with everything entered, and nothing was written.
    QVERIFY(AppWindow::waitUntil([&] { return !form()->isLoading(); }));
    QCOMPARE(m_app->currentScreen(), u"AllocationFormPage"_s);
    QCOMPARE(form()->eventName()->text(), u"Parish fiesta"_s);
    QCOMPARE(form()->amountNeeded(), 1000);
    // A lack of funds does not disable the button: it is found out by the press, and the form
    // stays ready for another.
    QVERIFY(form()->items()->canAllocate());
    QVERIFY(m_app->find(u"allocateButton"_s)->isEnabled());
    QCOMPARE(storedTotal(), 999);
    QCOMPARE(rows(u"allocations"_s, u"id"_s).size(), 0);
    QCOMPARE(rows(u"inventory_history"_s, u"id"_s).size(), 0);
}

// The sacks could be granted, 5 of 20, and the chairs no longer can, 8 of 3. If the items were
// written one by one, the sacks would end at 15.
void AppAllocationTest::stockLoweredMeanwhileWritesNothing()
{
    TestBackend::admin({u"funds"_s, u"set"_s, u"5000"_s});
    addItem(u"Rice sacks"_s, 20);
    const qint64 chairs = addItem(u"Folding chairs"_s, 10);
    openForm();
    fillForm(u"Parish fiesta"_s, u"1000"_s, {{u"Rice sacks"_s, 20, 5}, {u"Folding chairs"_s, 10, 8}});
    // 8 of 10 chairs is fine at this point, so the later refusal can only come from the lowered
    // stock.
    QVERIFY(form()->items()->canAllocate());
    const qsizetype before = m_app->shownMessages().size();

    // Another client takes chairs away; the press comes before the form has seen it.
    serviceRequest("PATCH", u"/rest/v1/inventory?item_id=eq."_s + QString::number(chairs),
                   R"({"quantity_available":3})");
    // Called on the state and not clicked: a live update could disable the button first, and a
    // click would then do nothing.
    form()->allocate();

    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > before; }));
    QCOMPARE(m_app->shownMessages().constLast(), u"Insufficient quantity available for Folding chairs"_s);
    QVERIFY(AppWindow::waitUntil([&] { return !form()->isLoading(); }));
    QCOMPARE(m_app->currentScreen(), u"AllocationFormPage"_s);
    QCOMPARE(form()->eventName()->text(), u"Parish fiesta"_s);
    QCOMPARE(storedTotal(), 5000);
    QCOMPARE(rows(u"allocations"_s, u"id"_s).size(), 0);
    QCOMPARE(rows(u"inventory_history"_s, u"id"_s).size(), 0);
    const QJsonArray inventory = rows(u"inventory"_s, u"item_id"_s);
    // The sacks were added first and so have the lowest id. 20 and not 15 shows that the item that
    // could be granted was not touched either.
    QCOMPARE(inventory.at(0)[u"quantity_available"_s].toInteger(), 20);
    // The form now shows the lower stock: the typed 8 exceeds it and "Allocate" is disabled.
    QVERIFY(AppWindow::waitUntil([&] { return !m_app->find(u"allocateButton"_s)->isEnabled(); }));
    QVERIFY(rowOf(u"Folding chairs"_s)->findChild<QQuickItem *>(u"itemQuantityError"_s)->isVisible());
    // The item stays checked although its quantity no longer fits, so the user's choice is not
    // lost with the update.
    QVERIFY(form()->items()->selection().isChecked(chairs));
}

void AppAllocationTest::listShowsEndedAndUpcomingCards()
{
    // Midnight at the start of today has already come whenever the test runs, so this event counts
    // as ended although its date is today's.
    const QString today = QDate::currentDate().startOfDay().toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    const QString nextYear = QDate::currentDate().addYears(1).startOfDay().toString(u"yyyy-MM-ddTHH:mm:ss"_s);
    const auto allocation = [&](const QString &event, const QString &date) {
        return QJsonObject{{u"event_name"_s, event},
                           {u"funds_allocated"_s, 1500},
                           {u"date"_s, date},
                           {u"allocated_byname"_s, u"Jose Reyes"_s},
                           {u"items"_s, QJsonArray{u"Candles"_s}},
                           {u"quantities"_s, QJsonArray{12}}};
    };
    const QJsonArray rowsToAdd{allocation(u"Today at midnight"_s, today),
                               allocation(u"Next year"_s, nextYear),
                               allocation(u"Last year"_s, u"2020-03-05T10:00:00"_s)};
    // Written straight to the table, because the picker offers no day that has passed.
    serviceRequest("POST", u"/rest/v1/allocations"_s,
                   QJsonDocument(rowsToAdd).toJson(QJsonDocument::Compact));

    Navigator::instance()->clearAndOpenNamed(u"/allocate"_s);
    QVERIFY(m_app->waitForScreen(u"AllocationPage"_s));
    auto *list = m_app->currentPage()->property("allocations").value<LiveListModel *>();
    QVERIFY(AppWindow::waitUntil([&] { return list->count() == 3; }));
    QStringList events;
    QList<bool> ended;
    for (int i = 0; i < 3; ++i) {
        // The event name is read by its role number and so depends on that role's place in the
        // model; the other roles are looked up by name.
        events.append(list->index(i).data(Qt::UserRole + 1).toString());
        ended.append(list->data(list->index(i), list->roleNames().key("ended")).toBool());
    }
    // The event to come stands first and the ended ones follow. This is neither the order of
    // insertion nor its reverse, nor the latest date first, so none of these would pass by chance.
    QCOMPARE(events, (QStringList{u"Next year"_s, u"Last year"_s, u"Today at midnight"_s}));
    QCOMPARE(ended, (QList<bool>{false, true, true}));
    // The stored 1500 is shown with two decimals and no currency sign.
    QCOMPARE(list->data(list->index(0), list->roleNames().key("shownAmount")).toString(), u"1500.00"_s);
}

// The picker opens on today, picked: OK alone takes it, and no "Event Date is required" follows.
void AppAllocationTest::datePickerOkWithoutATapTakesToday()
{
    openForm();
    // No date is chosen yet, so the one found below can only come from pressing OK.
    QCOMPARE(form()->eventDateLabel(), u"Select Event Date"_s);
    QObject *picker = openDatePicker();
    QVERIFY(picker);
    pressOk(picker);

    const QDate today = QDate::currentDate();
    QCOMPARE(form()->eventDate(), today);
    // Day before month, and no leading zeros: the fifth of March begins 5/3.
    QCOMPARE(form()->eventDateLabel(),
             u"Event Date: %1/%2/%3"_s.arg(today.day()).arg(today.month()).arg(today.year()));
    // The name and the amount are still empty here, so only the date's own error is looked at.
    form()->validate();
    QCOMPARE(form()->dateError(), QString());
}

// The picker offers the days the form's state allows: a tap on today or on 1 January five years
// ahead picks it; a tap on the day just outside either picks nothing, so OK keeps today. The
// months go on as far as that January and no further.
void AppAllocationTest::datePickerOffersTheStatesDays_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("offered");

    const QDate today = QDate::currentDate();
    const QDate last(today.year() + 5, 1, 1);
    QTest::newRow("today") << today << true;
    // On the first of a month yesterday belongs to the month before, and the test only pages
    // forward, so the row is left out on that day.
    if (today.day() > 1) // in the month the picker opens on
        QTest::newRow("yesterday") << today.addDays(-1) << false;
    QTest::newRow("1 January five years ahead") << last << true;
    // In the same month as the last allowed day, so both rows look at the same page and differ
    // only in what the tap does.
    QTest::newRow("2 January five years ahead") << last.addDays(1) << false;
}

void AppAllocationTest::datePickerOffersTheStatesDays()
{
    QFETCH(QDate, day);
    QFETCH(bool, offered);
    openForm();
    QObject *picker = openDatePicker();
    QVERIFY(picker);
    auto *content = picker->property("contentItem").value<QQuickItem *>();
    // Searches the picker again at each call, so no item is held on to while the months change.
    const auto named = [&](const QString &objectName) {
        return findItem(content, [&](QQuickItem *item) { return item->objectName() == objectName; });
    };

    const QDate today = QDate::currentDate();
    // Presses needed from the current month. In June, January five years ahead is 5 * 12 + 1 - 6 =
    // 55 away; today and yesterday give 0.
    const int monthsOn = (day.year() - today.year()) * 12 + day.month() - today.month();
    for (int i = 0; i < monthsOn; ++i)
        m_app->click(named(u"nextMonth"_s));
    // True for the rows in the current month; for the two in the last January the button must have
    // become disabled.
    QCOMPARE(named(u"nextMonth"_s)->isEnabled(), day.year() < today.year() + 5);

    // The grid's cell of the day (the grid counts months from 0).
    QQuickItem *cell = findItem(content, [&](QQuickItem *item) {
        // Items without such a `model` give null and are passed over. Year and month are compared
        // too, since a grid also shows days of the neighbouring months with the same numbers.
        const auto *shown = item->property("model").value<QObject *>();
        return shown && shown->property("year").toInt() == day.year() &&
               shown->property("month").toInt() == day.month() - 1 &&
               shown->property("day").toInt() == day.day();
    });
    // A day that is not offered still has its cell; tapping it just has no effect.
    QVERIFY(cell);
    m_app->click(cell);
    pressOk(picker);
    QCOMPARE(form()->eventDate(), offered ? day : today);
}

QTEST_MAIN(AppAllocationTest)
#include "app_allocation_test.moc"
