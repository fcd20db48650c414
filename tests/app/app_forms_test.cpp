// What the app's forms do alike, through the real window against the real backend: one press sends
// one request however fast it is repeated, a write in the user's name waits for their full name,
// and a number the database cannot hold is refused before anything is sent.

#include "add_item.h"
#include "admin_stipend.h"
#include "allocation_form.h"
#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "edit_item.h"
#include "money.h"
#include "navigator.h"
#include "post_page.h"
#include "profile_page.h"
#include "registration_page.h"
#include "test_backend.h"
#include "text_holder.h"
#include "update_funds.h"

#include <QJsonDocument>
#include <QtTest>
#include <functional>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

const QString kPicture = u"https://elsewhere.example/item.jpg"_s;
// The lookups by this name use single(), which needs exactly one matching row, so a case adds the
// item once.
const QString kItem = u"Candles"_s;

// Replaces the total outright instead of adding to it as the form does, so a case can start just
// below the limit.
void setFunds(qint64 total)
{
    TestBackend::admin({u"funds"_s, u"set"_s, QString::number(total)});
}

qint64 addItem(qint64 stock)
{
    const QJsonObject row{{u"item_name"_s, kItem},
                          {u"quantity_available"_s, stock},
                          {u"item_image"_s, kPicture},
                          {u"ename"_s, u"Ana Cruz"_s},
                          {u"edited_at"_s, u"2025-01-01T08:00:00"_s}};
    serviceRequest("POST", u"/rest/v1/inventory"_s, QJsonDocument(row).toJson(QJsonDocument::Compact));
    // The insert's answer is not used; the new row's id is read back by the item's name.
    return TestBackend::wait(
               client().from(u"inventory"_s).select(u"item_id"_s).eq(u"item_name"_s, kItem).single())
        .value(u"item_id"_s)
        .toInteger();
}

template <typename State> State *stateOf(QObject *state)
{
    auto *typed = qobject_cast<State *>(state);
    // Throws because this function returns a value: QVERIFY leaves with a plain return, which
    // would not compile here.
    if (!typed)
        throw std::runtime_error("the screen's state is not the expected one");
    return typed;
}

} // namespace

// Runs the same checks over many forms by describing each as a Form with three steps. A case finds
// the form by the name in its data row, then calls open, fill and press in that order: open signs
// in and prepares funds, stock and screen, fill sets the fields of the page's state object, and
// press calls its method directly, without a click. A SentRequests counter made after open and
// before press shows whether anything went to the form's address. init empties the tables and
// cleanup resets the funds, because the limit cases leave extreme values behind.
class AppFormsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void onePressSendsOneRequest_data();
    void onePressSendsOneRequest();
    void staffWithoutAFullNameAreTold_data();
    void staffWithoutAFullNameAreTold();
    void numbersTheDatabaseCannotHold_data();
    void numbersTheDatabaseCannotHold();

private:
    // One form as a test drives it: how it is opened (by a user with or without a full name) and
    // filled, with `typed` in the field the row is about, what its press calls, and the request
    // one press sends.
    struct Form {
        QString screen;
        QString request; // POST to this address
        // Gets the typed value as well, because the allocation form needs funds that cover the
        // amount about to be typed.
        std::function<void(bool named, const QString &typed)> open;
        std::function<void(QObject *state, const QString &typed)> fill;
        std::function<void(QObject *state)> press;
        // Left empty by the sign-up, profile and post forms, whose fill ignores it.
        QString typed; // a valid value for the field the rows change
    };
    Form form(const QString &name);
    // Asks the current page each time, so it must be called after the form's screen is open; a
    // page without the property gives null.
    QObject *pageState() const { return m_app->currentPage()->property("pageState").value<QObject *>(); }
    void signIn(Role role, bool named, QJsonObject columns = {});
    void openScreen(const QString &route, const QString &screen);

    std::unique_ptr<AppWindow> m_app;
    // Set by signIn. The stipend form's press reads it later through the captured object, so the
    // administrator adds the stipend to their own account.
    QString m_userId;
};

void AppFormsTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
}

void AppFormsTest::init()
{
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    // The filters match all positive ids; inventory's key column is item_id. An item left behind
    // would break addItem's single() lookup and the allocation form's wait for exactly one item.
    for (const QString &table :
         {u"allocations?id=gt.0"_s, u"inventory_history?id=gt.0"_s, u"inventory?item_id=gt.0"_s})
        serviceRequest("DELETE", u"/rest/v1/"_s + table);
}

void AppFormsTest::cleanup()
{
    setFunds(0); // no case leaves the total at the column's end for the next
}

void AppFormsTest::signIn(Role role, bool named, QJsonObject columns)
{
    // The columns are a copy, so adding the name does not change the caller's object. Without it
    // the new user has no full name from this test.
    if (named)
        columns.insert(u"full_name"_s, u"Maria Santos"_s);
    m_userId = m_app->signInNew({.role = role, .columns = columns}).userId;
}

void AppFormsTest::openScreen(const QString &route, const QString &screen)
{
    QVERIFY(m_app->openRoute(route));
    // Some routes lead to the screen one step before the form, as /home does for the post form;
    // the form is then pushed on top. Where the route already shows the wanted screen, nothing is
    // pushed.
    if (m_app->currentScreen() != screen) {
        QVERIFY(Navigator::instance()->push(screen));
        QVERIFY(m_app->waitForScreen(screen));
        QVERIFY(m_app->waitForSettled());
    }
}

// Only builds the description: nothing is opened or sent until the steps are called. The steps
// capture the test object, so a Form must not outlive it.
AppFormsTest::Form AppFormsTest::form(const QString &name)
{
    // There is no user yet, so this form ignores `named` and signs nobody in.
    if (name == u"sign-up"_s)
        return {u"RegistrationPage"_s, u"/auth/v1/signup"_s,
                [this](bool, const QString &) { openScreen(u"/registration"_s, u"RegistrationPage"_s); },
                [](QObject *state, const QString &) {
                    auto *page = stateOf<RegistrationPageState>(state);
                    // Each fill takes a new address, so a second press would not simply repeat the
                    // first account.
                    page->email()->setText(TestBackend::uniqueEmail(u"form"_s));
                    page->password()->setText(TestBackend::kPassword);
                },
                [](QObject *state) { stateOf<RegistrationPageState>(state)->registerAccount(); }};
    if (name == u"profile"_s)
        return {u"ProfilePage"_s, u"/rest/v1/profiles"_s,
                [this](bool named, const QString &) {
                    signIn(Role::Member, named);
                    openScreen(u"/profile"_s, u"ProfilePage"_s);
                },
                [](QObject *state, const QString &) {
                    auto *page = stateOf<ProfilePageState>(state);
                    page->fullNameController()->setText(u"Maria Santos"_s);
                    page->address()->setText(u"Purok 3"_s);
                    page->gender()->setText(u"Female"_s);
                },
                [](QObject *state) { stateOf<ProfilePageState>(state)->update(); }};
    if (name == u"post"_s)
        return {u"PostPage"_s, u"/rest/v1/posts"_s,
                [this](bool named, const QString &) {
                    // Made before the sign-in so that it sees the profile being read. Without a
                    // full name the page's state gives no sign that the read has ended, so the
                    // request itself is watched.
                    const SentRequests nameRead("GET", u"/rest/v1/profiles"_s);
                    signIn(Role::Staff, named);
                    openScreen(u"/home"_s, u"PostPage"_s);
                    QVERIFY(nameRead.settled() > 0);
                },
                [](QObject *state, const QString &) {
                    stateOf<PostPageState>(state)->caption()->setText(u"Mass at nine"_s);
                },
                [](QObject *state) { stateOf<PostPageState>(state)->post(); }};
    if (name == u"add item"_s)
        return {u"AddItemPage"_s,
                u"/rest/v1/rpc/add_item"_s,
                [this](bool named, const QString &) {
                    const SentRequests nameRead("GET", u"/rest/v1/profiles"_s);
                    signIn(Role::Staff, named);
                    openScreen(u"/item"_s, u"AddItemPage"_s);
                    QVERIFY(nameRead.settled() > 0);
                    // Given once on opening and not in fill, which may run twice.
                    stateOf<AddItemState>(pageState())->onUpload(kPicture);
                },
                [](QObject *state, const QString &typed) {
                    auto *page = stateOf<AddItemState>(state);
                    page->itemName()->setText(kItem);
                    page->quantity()->setText(typed);
                },
                [](QObject *state) { stateOf<AddItemState>(state)->add(); },
                u"12"_s};
    if (name == u"edit item"_s)
        return {
            u"EditItemPage"_s,
            u"/rest/v1/rpc/set_item_quantity"_s,
            [this](bool named, const QString &) {
                // The stock must exist before the page opens, as the page is given the item's
                // whole row.
                addItem(12);
                signIn(Role::Staff, named);
                QVERIFY(m_app->openRoute(u"/inventory"_s));
                const QJsonObject item = TestBackend::wait(
                    client().from(u"inventory"_s).select(u"*"_s).eq(u"item_name"_s, kItem).single());
                // Pushed directly and not through openScreen, which has no way to pass the item.
                QVERIFY(Navigator::instance()->push(u"EditItemPage"_s, {{u"item"_s, item.toVariantMap()}}));
                QVERIFY(m_app->waitForScreen(u"EditItemPage"_s));
            },
            [](QObject *state, const QString &typed) {
                stateOf<EditItemState>(state)->quantity()->setText(typed);
            },
            [](QObject *state) { stateOf<EditItemState>(state)->save(); },
            u"7"_s};
    if (name == u"allocation amount"_s || name == u"allocation quantity"_s) {
        // Two names share one form: the flag picks the field that takes the typed value, while the
        // other gets a valid one, 1500 or 3. It is captured by value because the steps run after
        // this method has returned.
        const bool amount = name == u"allocation amount"_s;
        return {u"AllocationFormPage"_s,
                u"/rest/v1/rpc/allocate"_s,
                [this, amount](bool named, const QString &typed) {
                    // Funds and stock for the largest value either field takes.
                    setFunds(amount ? std::max<qint64>(parseWholeNumber(typed).value_or(0), 1500) : 1500);
                    // Stock and funds must not be what stops a value at the limit. For a quantity
                    // the stock is the limit itself; for an amount, 10 covers the 3 asked for, and
                    // funds are the larger of the typed value and 1500, so 5000 gives 5000 and an
                    // unreadable text gives 1500.
                    addItem(amount ? 10 : Limit::quantity);
                    signIn(Role::Staff, named);
                    openScreen(u"/allocate"_s, u"AllocationFormPage"_s);
                    // The items arrive after the page opens, and fill finds the item by name, so
                    // it must be there first.
                    QVERIFY(AppWindow::waitUntil(
                        [&] { return stateOf<AllocationFormState>(pageState())->items()->count() == 1; }));
                },
                [amount](QObject *state, const QString &typed) {
                    auto *page = stateOf<AllocationFormState>(state);
                    page->eventName()->setText(u"Fiesta"_s);
                    page->amount()->setText(amount ? typed : u"1500"_s);
                    // Worked out from today, so the event lies ahead whenever the test runs.
                    const QDate tomorrow = QDate::currentDate().addDays(1);
                    page->pickDate(tomorrow.year(), tomorrow.month(), tomorrow.day());
                    page->items()->setCheckedByName(kItem, true);
                    page->items()->setQuantityTextByName(kItem, amount ? u"3"_s : typed);
                },
                [](QObject *state) { stateOf<AllocationFormState>(state)->allocate(); },
                amount ? u"1500"_s : u"3"_s};
    }
    if (name == u"update funds"_s)
        return {u"UpdateFunds"_s,
                u"/rest/v1/rpc/add_church_funds"_s,
                [this](bool named, const QString &) {
                    signIn(Role::Administrator, named);
                    openScreen(u"/funds"_s, u"UpdateFunds"_s);
                    // The page may still be loading as it opens; fill and press are to start from
                    // a page at rest.
                    QVERIFY(
                        AppWindow::waitUntil([&] { return !pageState()->property("isLoading").toBool(); }));
                },
                [](QObject *state, const QString &typed) {
                    stateOf<UpdateFundsState>(state)->amount()->setText(typed);
                },
                [](QObject *state) { stateOf<UpdateFundsState>(state)->update(); },
                u"500"_s};
    if (name == u"stipend add"_s)
        return {u"AdminStipend"_s,
                u"/rest/v1/rpc/add_stipend"_s,
                [this](bool named, const QString &) {
                    // Enough to cover the stipend of 100 that this form adds.
                    setFunds(1000);
                    signIn(Role::Administrator, named, {{u"permission"_s, u"granted"_s}, {u"stipends"_s, 0}});
                    openScreen(u"/admin"_s, u"AdminStipend"_s);
                },
                [](QObject *state, const QString &typed) {
                    stateOf<AdminStipendState>(state)->setAmountInput(typed);
                },
                [this](QObject *state) { stateOf<AdminStipendState>(state)->add(m_userId); },
                u"100"_s};
    // A misspelt name in a data row stops here with the name, not later at an empty step.
    throw std::invalid_argument("no form named " + name.toStdString());
}

void AppFormsTest::onePressSendsOneRequest_data()
{
    QTest::addColumn<QString>("form");

    // The allocation amount is left out because it uses the same press and the same request as the
    // allocation quantity.
    for (const QString &name : {u"sign-up"_s, u"profile"_s, u"post"_s, u"add item"_s, u"edit item"_s,
                                u"allocation quantity"_s, u"update funds"_s, u"stipend add"_s})
        QTest::newRow(qPrintable(name)) << name;
}

// Two presses in one turn of the event loop, as two quick Enters give: the second comes while the
// first request is on its way, and sends nothing, whether or not the view still shows the form.
void AppFormsTest::onePressSendsOneRequest()
{
    QFETCH(QString, form);
    // The fetched text hides the method of the same name, so this-> is needed.
    const Form shown = this->form(form);
    shown.open(true, shown.typed);
    QCOMPARE(m_app->currentScreen(), shown.screen);
    // Becomes null if the first press closes the page and destroys its state; the loop then stops
    // instead of using a dead object.
    const QPointer<QObject> state = pageState();
    // Made after open, so requests sent while the form was opening are not counted.
    const SentRequests sent("POST", shown.request);
    for (int press = 0; press < 2 && state; ++press) {
        // Filled again before the second press, because the first may have cleared the fields. An
        // empty form would be refused for that reason and prove nothing about repeated presses.
        shown.fill(state, shown.typed);
        shown.press(state);
    }
    // 0 would mean the form never sent, 2 that both presses went out.
    QCOMPARE(sent.settled(), 1);
}

void AppFormsTest::staffWithoutAFullNameAreTold_data()
{
    QTest::addColumn<QString>("form");

    // The checks at the end of the test know these two pages only; a further form here needs a
    // branch of its own there.
    QTest::newRow("post") << u"post"_s;
    QTest::newRow("add item") << u"add item"_s;
}

void AppFormsTest::staffWithoutAFullNameAreTold()
{
    QFETCH(QString, form);
    const Form shown = this->form(form);
    shown.open(false, shown.typed);
    QObject *state = pageState();
    const SentRequests sent("POST", shown.request);
    shown.fill(state, shown.typed);
    // Counted after fill and just before the press, so the exact comparison below covers what the
    // press brings.
    const qsizetype messagesBefore = m_app->shownMessages().size();
    shown.press(state);

    // The bar shows one message at a time: the picture's own comes first.
    const QString told = u"Add your full name on your profile page first."_s;
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().mid(messagesBefore).contains(told); }));
    QCOMPARE(m_app->shownMessages().mid(messagesBefore), QStringList{told});
    QVERIFY(!state->property("isLoading").toBool());
    // No answer and nothing on its way together mean that no request was sent; one without the
    // other would not show it.
    QCOMPARE(sent.answered(), 0);
    QVERIFY(!sent.pending());
    QCOMPARE(m_app->currentScreen(), shown.screen);
    // Everything typed is kept.
    if (auto *post = qobject_cast<PostPageState *>(state)) {
        QCOMPARE(post->caption()->text(), u"Mass at nine"_s);
    } else {
        // Throws for a page that is neither of the two, so a new data row cannot pass without its
        // fields being checked.
        auto *add = stateOf<AddItemState>(state);
        QCOMPARE(add->itemName()->text(), kItem);
        QCOMPARE(add->quantity()->text(), shown.typed);
        QCOMPARE(add->imageUrl(), kPicture);
    }
}

void AppFormsTest::numbersTheDatabaseCannotHold_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal"); // empty: sent, and written

    // The pair tests both sides of the boundary: the limit itself must be written and the next
    // number refused.
    const QString quantity = QString::number(Limit::quantity);
    const QString pastQuantity = QString::number(Limit::quantity + 1);
    const QString tooMany = u"Quantity is too large"_s, tooMuch = u"Amount is too large"_s;
    for (const QString &form : {u"add item"_s, u"edit item"_s, u"allocation quantity"_s}) {
        // The form's name is part of the row's name, so the rows made in this loop can be told
        // apart and run singly.
        QTest::addRow("%s at the column's limit", qPrintable(form)) << form << quantity << QString();
        QTest::addRow("%s past it", qPrintable(form)) << form << pastQuantity << tooMany;
    }
    // Twenty nines are far beyond the largest signed 64-bit number, about 9.2 × 10^18, so the
    // value cannot even be held as a qint64. The user must still be told that it is too large.
    QTest::newRow("add item beyond 64 bits") << u"add item"_s << u"99999999999999999999"_s << tooMany;
    QTest::newRow("edit item beyond 64 bits") << u"edit item"_s << u"99999999999999999999"_s << tooMany;
    QTest::newRow("allocation amount at the column's limit")
        << u"allocation amount"_s << QString::number(Limit::allocationAmount) << QString();
    QTest::newRow("allocation amount past it")
        << u"allocation amount"_s << QString::number(Limit::allocationAmount + 1) << tooMuch;
    // The funds stand 1000 below the column's end (set below).
    QTest::newRow("update funds to the column's limit") << u"update funds"_s << u"1000"_s << QString();
    // The sum counts here, not the typed number: from 1000 below the limit, adding 1000 lands on
    // it and 1001 goes one past.
    QTest::newRow("update funds past it") << u"update funds"_s << u"1001"_s << tooMuch;
    // This is 2^63, the smallest whole number that no longer fits in a signed 64-bit integer.
    QTest::newRow("update funds beyond 64 bits") << u"update funds"_s << u"9223372036854775808"_s << tooMuch;
}

void AppFormsTest::numbersTheDatabaseCannotHold()
{
    QFETCH(QString, form);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    const Form shown = this->form(form);
    // Set before the page opens, so the total it loads is already the one near the limit.
    if (form == u"update funds"_s)
        setFunds(Limit::fundsTotal - 1000);
    shown.open(true, typed);
    const QPointer<QObject> state = pageState();
    shown.fill(state, typed);
    const SentRequests sent("POST", shown.request);
    const qsizetype messagesBefore = m_app->shownMessages().size();
    shown.press(state);

    if (!refusal.isEmpty()) {
        // Checked right after the press without waiting: the refusal must come from the form
        // itself, with no request started.
        QVERIFY(!state->property("isLoading").toBool());
        QCOMPARE(sent.answered(), 0);
        QVERIFY(!sent.pending());
        QCOMPARE(m_app->currentScreen(), shown.screen);
        QString shownRefusal;
        // The forms show a refusal in different places: update funds in the message bar, an
        // allocation quantity at its item, the others under the field. Joining the messages makes
        // a second, unexpected one fail the comparison too.
        if (form == u"update funds"_s)
            shownRefusal = m_app->shownMessages().mid(messagesBefore).join(u'|');
        else if (form == u"allocation quantity"_s) {
            // open left exactly one item in the list, so row 0 is the one filled in.
            QAbstractItemModel *items = stateOf<AllocationFormState>(state)->items();
            shownRefusal = items->index(0, 0).data(AllocationItems::QuantityErrorRole).toString();
            QVERIFY(!stateOf<AllocationFormState>(state)->items()->canAllocate());
        } else {
            // Reading the field by its property name works for all of these state types without a
            // cast to each.
            const char *field = form == u"allocation amount"_s ? "amount" : "quantity";
            shownRefusal = state->property(field).value<TextHolder *>()->errorText();
        }
        QCOMPARE(shownRefusal, refusal);
        return;
    }
    // Sent once, and the database holds it: the screen goes as after any success, with no failure shown.
    QCOMPARE(sent.settled(), 1);
    // A successful form leaves its screen, so this waits for any other one.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->currentScreen() != shown.screen; }));
    const QStringList after = m_app->shownMessages().mid(messagesBefore);
    // Only "Item Added!" is accepted as a message, and it may be absent; any other text, such as
    // the server's refusal, fails the case and is printed.
    QVERIFY2(after.isEmpty() || after == QStringList{u"Item Added!"_s}, qPrintable(after.join(u'|')));
}

QTEST_MAIN(AppFormsTest)
#include "app_forms_test.moc"
