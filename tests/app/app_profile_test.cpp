// The profile page: its load, its form and validation, its two writes, the avatar change that
// reopens it, the password change, and each failure's message.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "navigator.h"
#include "picture_files.h"
#include "profile_page.h"
#include "test_backend.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Drives the real profile page in one shared window against a test backend and checks both what
// the member sees and what the database holds afterwards. A typical case signs in a new account,
// opens the page and waits for its load, acts through typing, clicks or the page state, then
// compares the newest message and the stored row. Data functions feed the cases that differ in
// input and expected message alone. Expected database refusals are obtained by making the same
// request directly, so their wording is not repeated here. That direct request has to come before
// any sign-out, because it runs on the same client session.
class AppProfileTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void loadFillsTheForm_data();
    void loadFillsTheForm();
    void loadFailures_data();
    void loadFailures();
    void writeFailures_data();
    void writeFailures();
    void emptyFieldsAreRefusedAndNothingIsWritten();
    void updateTrimsAndChangesOnlyItsColumns();
    void avatarUploadReopensThePage();
    void addButtonOpensThePictureDialog();
    void memberCannotRaiseTheirOwnPermission();
    void changePassword_data();
    void changePassword();

private:
    void openProfile();
    ProfilePageState *pageState() const;
    QJsonObject storedRow(const QString &userId) const;
    // The form's inputs are found by the base name plus "Input", so "fullName" reads the item
    // "fullNameInput".
    QString field(const QString &name) const
    {
        return m_app->find(name + u"Input"_s)->property("text").toString();
    }
    // Reads what the drop-down displays, which can differ from the value the page state holds: a
    // stored "Unknown" displays as "Not Selected".
    QString shownGender() const { return m_app->find(u"genderInput"_s)->property("displayText").toString(); }
    // With no message shown yet the index is -1, for which value() gives an empty string instead
    // of asserting as at() would.
    QString lastMessage() const { return m_app->shownMessages().value(m_app->shownMessages().size() - 1); }
    // What the database says to this upsert made directly.
    QString databaseRefusal(const QJsonObject &row) const;
    void chooseGender(int steps); // arrow keys on the drop-down: negative up, positive down

    std::unique_ptr<AppWindow> m_app;
    QTemporaryDir m_files;
};

// A skip here makes Qt Test skip every case of the class, so the others can use m_app without
// checking it. The window is created once and kept, which is why messages pile up across cases and
// several of them compare counts instead of expecting an empty list.
void AppProfileTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
}

// Qt Test drops failOnWarning patterns when a test function ends, so this is set again before each
// case and each data row. A warning that starts with "qrc:/", as those from QML files in the
// resources do, then fails the case.
void AppProfileTest::init()
{
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

// Clearing the stack gives each case a new page whatever the last one left open. The order
// matters: pageState() reads the current page, so the screen must have arrived before its loading
// flag is polled. A QVERIFY that fails here returns from this helper alone, and the calling case
// runs on.
void AppProfileTest::openProfile()
{
    Navigator::instance()->clearAndOpenNamed(u"/profile"_s);
    QVERIFY(m_app->waitForScreen(u"ProfilePage"_s));
    QVERIFY(m_app->waitForSettled());
    QVERIFY(AppWindow::waitUntil([this] { return !pageState()->isLoading(); }));
}

// Looked up on each call instead of being kept, since an avatar change replaces the page and a
// stored pointer would then refer to the old one's state.
ProfilePageState *AppProfileTest::pageState() const
{
    return m_app->currentPage()->property("pageState").value<ProfilePageState *>();
}

// Reads on the app's own session, so the caller must still be signed in as someone who may see the
// row. A missing row makes single() throw a DatabaseError, which loadFailures() uses to learn the
// expected text.
QJsonObject AppProfileTest::storedRow(const QString &userId) const
{
    return TestBackend::wait(client().from(u"profiles"_s).select(u"*"_s).eq(u"id"_s, userId).single());
}

// Gives an empty string when the database accepts the row, which is then really written; callers
// check for non-empty before relying on the refusal. Errors of other kinds are not caught and end
// the case.
QString AppProfileTest::databaseRefusal(const QJsonObject &row) const
{
    try {
        TestBackend::wait(client().from(u"profiles"_s).upsert(row));
    } catch (const Supabase::DatabaseError &e) {
        return e.message();
    }
    return {};
}

// The drop-down needs the focus first, or the keys would go to whichever item has it. The sign
// gives the direction and the size the number of presses: -1 presses Up once, 0 just moves the
// focus.
void AppProfileTest::chooseGender(int steps)
{
    m_app->find(u"genderInput"_s)->forceActiveFocus();
    for (int i = 0; i < qAbs(steps); ++i)
        QTest::keyClick(m_app->window(), steps < 0 ? Qt::Key_Up : Qt::Key_Down);
}

void AppProfileTest::loadFillsTheForm_data()
{
    QTest::addColumn<QByteArray>("columns");
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("gender");

    QTest::newRow("everything saved")
        << R"({"full_name":"Maria Santos","address":"12 Rizal Street, Vellmoor","gender":"Female"})"_ba
        << u"Maria Santos"_s << u"12 Rizal Street, Vellmoor"_s << u"Female"_s;
    QTest::newRow("male") << R"({"full_name":"Jose Reyes","address":"Purok 3","gender":"Male"})"_ba
                          << u"Jose Reyes"_s << u"Purok 3"_s << u"Male"_s;
    // Null columns must come out as empty fields and the "Not Selected" choice, not as the text
    // "null" or a failed load.
    QTest::newRow("nothing saved") << R"({"full_name":null,"address":null,"gender":null})"_ba << QString()
                                   << QString() << u"Not Selected"_s;
}

void AppProfileTest::loadFillsTheForm()
{
    QFETCH(QByteArray, columns);
    QFETCH(QString, fullName);
    QFETCH(QString, address);
    QFETCH(QString, gender);
    m_app->signInNew({.columns = profileColumns(columns)});
    openProfile();
    QCOMPARE(field(u"fullName"_s), fullName);
    QCOMPARE(field(u"address"_s), address);
    QCOMPARE(shownGender(), gender);
    QVERIFY(m_app->find(u"picturePlaceholder"_s)->isVisible()); // no avatar yet
    QVERIFY(!m_app->find(u"endMenuButton"_s)->isVisible());
}

void AppProfileTest::loadFailures_data()
{
    QTest::addColumn<bool>("rowMissing");
    QTest::addColumn<QString>("message"); // empty: the database's own text

    QTest::newRow("no row") << true << QString();
    QTest::newRow("nobody signed in") << false << u"Unexpected error occurred!."_s;
}

void AppProfileTest::loadFailures()
{
    QFETCH(bool, rowMissing);
    QFETCH(QString, message);
    const QString userId = m_app->signInNew().userId;
    // The row is deleted while the member stays signed in, so the page has a user id but finds
    // nothing for it. The direct read then meets the same error the page will, and its text
    // becomes the expected message.
    if (rowMissing) {
        serviceRequest("DELETE", u"/rest/v1/profiles?id=eq."_s + userId);
        try {
            storedRow(userId);
        } catch (const Supabase::DatabaseError &e) {
            message = e.message();
        }
    } else {
        TestBackend::wait(client().auth().signOut());
    }
    // Stops the case if the direct read found a row after all; an empty expectation would prove
    // nothing about the page.
    QVERIFY(!message.isEmpty());
    openProfile();
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == message; }));
    QCOMPARE(field(u"fullName"_s), QString());
    QVERIFY(m_app->find(u"updateButton"_s)->isVisible()); // idle again
}

void AppProfileTest::writeFailures_data()
{
    QTest::addColumn<bool>("avatar"); // the avatar's write, else "Update"
    QTest::addColumn<QString>("gender");
    QTest::addColumn<bool>("signedOut");
    QTest::addColumn<QString>("message"); // empty: the database's own text

    // The update's message ends in three dots and the avatar's in one, so the exact comparison
    // also shows which of the two writes reported the failure.
    QTest::newRow("update, nobody signed in")
        << false << u"Male"_s << true << u"Unexpected error occurred!..."_s;
    QTest::newRow("avatar, nobody signed in")
        << true << u"Male"_s << true << u"Unexpected error occurred!."_s;
    // A gender stored by other means is kept as it is, and the database decides.
    QTest::newRow("update, gender outside the choices") << false << u"Unknown"_s << false << QString();
}

void AppProfileTest::writeFailures()
{
    QFETCH(bool, avatar);
    QFETCH(QString, gender);
    QFETCH(bool, signedOut);
    QFETCH(QString, message);
    const QString userId =
        m_app->signInNew({.columns = {{u"full_name"_s, u"Maria Santos"_s}, {u"address"_s, u"Purok 3"_s}}})
            .userId;
    openProfile();
    // Set on the page state because the drop-down has no such choice to pick. For "Unknown" the
    // display falls back to "Not Selected" while the state keeps the text, and the last line of
    // the case checks that the failed write did not alter it.
    pageState()->gender()->setText(gender);
    if (gender == u"Unknown"_s)
        QCOMPARE(shownGender(), u"Not Selected"_s);
    // Sends the four columns the form holds, while the member is still signed in; after a sign-out
    // the refusal would be about the missing session instead of the gender.
    if (message.isEmpty())
        message = databaseRefusal({{u"id"_s, userId},
                                   {u"full_name"_s, u"Maria Santos"_s},
                                   {u"address"_s, u"Purok 3"_s},
                                   {u"gender"_s, gender}});
    QVERIFY(!message.isEmpty());
    // Signing out after the page has loaded leaves the form filled, so the failure comes from the
    // write and not from the load.
    if (signedOut)
        TestBackend::wait(client().auth().signOut());

    // Handing over a finished address skips the file upload and exercises the avatar's database
    // write alone.
    if (avatar)
        pageState()->onUpload(u"https://example.org/a.png"_s);
    else
        m_app->click(u"updateButton"_s);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == message; }));
    QVERIFY(AppWindow::waitUntil([this] { return m_app->find(u"updateButton"_s)->isVisible(); }));
    QCOMPARE(field(u"fullName"_s), u"Maria Santos"_s); // the fields keep their texts
    QCOMPARE(pageState()->gender()->text(), gender);
}

void AppProfileTest::emptyFieldsAreRefusedAndNothingIsWritten()
{
    const QString userId =
        m_app->signInNew({.columns = profileColumns(R"({"full_name":null,"address":null,"gender":null})")})
            .userId;
    openProfile();
    m_app->type(u"fullName"_s, u"   "_s); // spaces alone are no name
    // Counted after the load, so anything the load showed is left out and a later difference can
    // come from the click alone.
    const qsizetype messagesBefore = m_app->shownMessages().size();
    m_app->click(u"updateButton"_s);
    QCOMPARE(m_app->find(u"fullNameError"_s)->property("text").toString(), u"Enter your Full Name"_s);
    QCOMPARE(m_app->find(u"addressError"_s)->property("text").toString(), u"Enter your Address"_s);
    QCOMPARE(m_app->find(u"genderError"_s)->property("text").toString(), u"Select your Gender"_s);
    // Checked right after the click, without waiting: the refusal happens in the form itself,
    // before any request begins. The pause that follows gives a stray write or message time to
    // appear.
    QVERIFY(!pageState()->isLoading());
    QTest::qWait(300);
    QCOMPARE(m_app->shownMessages().size(), messagesBefore);
    // A successful update stamps updated_at, so a null here shows that no write happened even if
    // the other columns look unchanged.
    QVERIFY(storedRow(userId).value(u"updated_at"_s).isNull());
    QVERIFY(storedRow(userId).value(u"full_name"_s).isNull());
}

void AppProfileTest::updateTrimsAndChangesOnlyItsColumns()
{
    // The avatar, admin and stipends values are set beforehand and permission comes with the staff
    // role. An update that sent the whole row, or blanks for what the form lacks, would change one
    // of them and fail the checks at the end.
    const QString userId = m_app
                               ->signInNew({.role = Role::Staff,
                                            .columns = {{u"avatar_url"_s, u"https://example.org/kept.png"_s},
                                                        {u"admin"_s, u"admin"_s},
                                                        {u"stipends"_s, 1500}}})
                               .userId;
    openProfile();
    m_app->type(u"fullName"_s, u"  Juan dela Cruz "_s);
    m_app->type(u"address"_s, u" 7 Mabini St. "_s);
    chooseGender(-1); // from "Not Selected" up to "Female"
    QCOMPARE(shownGender(), u"Female"_s);
    // One second of slack on each side allows for small differences between clocks: a click at
    // 10:00:05 accepts a stamp from 10:00:04 on.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    m_app->click(u"updateButton"_s);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == u"Profile Updated..."_s; }));
    QVERIFY(!pageState()->isLoading());

    const QJsonObject row = storedRow(userId);
    QCOMPARE(row.value(u"full_name"_s).toString(), u"Juan dela Cruz"_s);
    QCOMPARE(row.value(u"address"_s).toString(), u"7 Mabini St."_s);
    QCOMPARE(row.value(u"gender"_s).toString(), u"Female"_s);
    const QDateTime updatedAt =
        QDateTime::fromString(row.value(u"updated_at"_s).toString(), Qt::ISODateWithMs);
    QVERIFY2(updatedAt >= before && updatedAt <= QDateTime::currentDateTime().addSecs(1),
             qPrintable(row.value(u"updated_at"_s).toString()));
    QCOMPARE(row.value(u"avatar_url"_s).toString(), u"https://example.org/kept.png"_s);
    QCOMPARE(row.value(u"permission"_s).toString(), u"granted"_s);
    QCOMPARE(row.value(u"admin"_s).toString(), u"admin"_s);
    QCOMPARE(row.value(u"stipends"_s).toInt(), 1500);
}

void AppProfileTest::avatarUploadReopensThePage()
{
    const QString userId = m_app->signInNew({.columns = {{u"full_name"_s, u"Maria Santos"_s}}}).userId;
    openProfile();
    const QString path = m_files.filePath(u"me.jpg"_s);
    writePicture(path, Qt::darkCyan, "JPG");
    ChosenFilePicker picker(QUrl::fromLocalFile(path));
    // A QPointer turns null when the old page is destroyed, so the new page still compares as
    // different even if it is allocated at the same address.
    QPointer<QQuickItem> before = m_app->currentPage();

    m_app->click(u"pickPicture"_s);
    // Has to come before waitForScreen(), which the old page would satisfy at once because both
    // have the same name. The depth of 1 then shows the page was replaced and not stacked on top.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->currentPage() != before; }));
    QVERIFY(m_app->waitForScreen(u"ProfilePage"_s));
    QVERIFY(m_app->waitForSettled());
    QCOMPARE(m_app->depth(), 1);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == u"Profile Picture Updated!"_s; }));

    const QString stored = storedRow(userId).value(u"avatar_url"_s).toString();
    QVERIFY2(stored.startsWith(TestBackend::info().apiUrl.toString() + u"/storage/v1/object/sign/avatars/"_s),
             qPrintable(stored));
    // The signed address carries a query after the path, so it is cut at the first "?" before the
    // extension is checked: "a/b.jpg?token=x" becomes "a/b.jpg".
    QVERIFY(stored.section(u'?', 0, 0).endsWith(u".jpg"_s));
    QCOMPARE(m_app->profile()->userAvatarUrl(), stored);
    QQuickItem *picture = m_app->find(u"pictureImage"_s);
    QVERIFY(picture->isVisible());
    QVERIFY(AppWindow::waitUntil([&] { return picture->property("status").toInt() == 1; })); // Ready
}

void AppProfileTest::addButtonOpensThePictureDialog()
{
    m_app->signInNew({.columns = {{u"full_name"_s, u"Maria Santos"_s}}});
    openProfile();
    const qsizetype messagesBefore = m_app->shownMessages().size();
    // Fetched as a plain QObject, since a dialog is not an item in the page's visual tree.
    QObject *dialog = m_app->findObject(u"pictureDialog"_s);
    QVERIFY(dialog);
    QCOMPARE(dialog->property("nameFilters").toStringList(),
             QStringList{u"Images (*.jpg *.jpeg *.png *.bmp *.webp *.gif *.tif *.tiff *.apng)"_s});

    m_app->click(u"pickPicture"_s);
    QVERIFY(AppWindow::waitUntil([&] { return dialog->property("visible").toBool(); }));
    QMetaObject::invokeMethod(dialog, "reject"); // the member cancels
    QVERIFY(AppWindow::waitUntil([&] { return !dialog->property("visible").toBool(); }));
    QTest::qWait(200);
    QVERIFY(m_app->find(u"pickPicture"_s)->isVisible()); // idle, nothing uploaded
    QCOMPARE(m_app->currentScreen(), u"ProfilePage"_s);
    QCOMPARE(m_app->shownMessages().size(), messagesBefore);
}

void AppProfileTest::memberCannotRaiseTheirOwnPermission()
{
    const QString userId = m_app->signInNew({.columns = {{u"full_name"_s, u"Maria Santos"_s}}}).userId;
    openProfile();
    // Proves first that the database itself refuses the change, and supplies the text the page
    // must show for it.
    const QString refusal = databaseRefusal({{u"id"_s, userId}, {u"permission"_s, u"granted"_s}});
    QVERIFY(!refusal.isEmpty());

    // The screen's write path, handed a row the member may not write.
    const QJsonObject forbidden{{u"id"_s, userId}, {u"permission"_s, u"granted"_s}};
    // The fallback text differs from the refusal, so seeing the refusal in the message bar shows
    // that a database error's own words win over the fallback.
    const bool written = TestBackend::wait(
        pageState()->writeProfile(client().from(u"profiles"_s).upsert(forbidden), u"other failure"_s));
    QVERIFY(!written);
    QVERIFY(AppWindow::waitUntil([&] { return lastMessage() == refusal; }));
    QVERIFY(storedRow(userId).value(u"permission"_s).isNull());
}

void AppProfileTest::changePassword_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("fresh");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("message");    // in the message bar; empty: none
    QTest::addColumn<QString>("fieldError"); // objectName of the field whose message shows instead
    QTest::addColumn<bool>("sent");          // whether the change went to the server
    QTest::addColumn<bool>("changed");

    const QString fresh = u"a brand new password"_s;
    const QString current = TestBackend::kPassword;
    QTest::newRow("right current password")
        << current << fresh << fresh << u"Your password has been changed."_s << QString() << true << true;
    QTest::newRow("wrong current password")
        << u"not the password"_s << fresh << fresh << u"Your current password is wrong."_s << QString()
        << true << false;
    QTest::newRow("new one too short")
        << current << u"abc"_s << u"abc"_s << u"Password should be at least 6 characters."_s << QString()
        << true << false;
    QTest::newRow("new one unchanged")
        << current << current << current << u"New password should be different from the old password."_s
        << QString() << true << false;
    // The mismatch is caught in the app, so nothing is sent; the too short and unchanged passwords
    // above do reach the server and are refused there.
    QTest::newRow("new ones differ") << current << fresh << fresh + u'!'
                                     << u"The new passwords do not match."_s << QString() << false << false;
    QTest::newRow("current one left out")
        << QString() << fresh << fresh << QString() << u"currentPasswordError"_s << false << false;
}

// The change goes in one request that carries the current password; the member stays signed in,
// and afterwards exactly one of the two passwords signs in.
void AppProfileTest::changePassword()
{
    QFETCH(QString, current);
    QFETCH(QString, fresh);
    QFETCH(QString, again);
    QFETCH(QString, message);
    QFETCH(QString, fieldError);
    QFETCH(bool, sent);
    QFETCH(bool, changed);
    const SignedIn account = m_app->signInNew();
    openProfile();
    const qsizetype messagesBefore = m_app->shownMessages().size();
    // Both counters start after signInNew() and the page load, so requests made while preparing
    // the account are not counted as the form's own.
    const SentRequests changes("PUT", u"/auth/v1/user"_s);
    const SentRequests signIns("POST", u"/auth/v1/token?grant_type=password"_s);
    m_app->type(u"currentPassword"_s, current);
    m_app->type(u"newPassword"_s, fresh);
    m_app->type(u"newPasswordAgain"_s, again);
    m_app->pressEnter();

    if (!message.isEmpty())
        QVERIFY2(AppWindow::waitUntil([&] { return lastMessage() == message; }), qPrintable(lastMessage()));
    else
        QCOMPARE(m_app->find(fieldError)->property("text").toString(), u"Enter your current password"_s);
    QVERIFY(AppWindow::waitUntil([this] { return !pageState()->isLoading(); }));
    QCOMPARE(m_app->shownMessages().size(), messagesBefore + (message.isEmpty() ? 0 : 1));
    QCOMPARE(changes.settled(0), sent ? 1 : 0);
    QCOMPARE(signIns.answered(), 0); // the current password was checked without a second sign-in
    // The fields empty once the password has changed, and keep what was typed otherwise.
    QCOMPARE(field(u"currentPassword"_s), changed ? QString() : current);
    QCOMPARE(field(u"newPassword"_s), changed ? QString() : fresh);
    QCOMPARE(field(u"newPasswordAgain"_s), changed ? QString() : again);
    QCOMPARE(m_app->currentScreen(), u"ProfilePage"_s);
    QCOMPARE(client().auth().currentUserId(), account.userId);

    // A second client with its own store tries the passwords, which leaves the app's session
    // alone. It signs in after the sign-in count above has been read.
    const auto other = TestBackend::makeClient(m_files.path() + u"/password-check"_s);
    const QString works = changed ? fresh : TestBackend::kPassword;
    QCOMPARE(TestBackend::wait(other->auth().signInWithPassword(account.email, works)).userId(),
             account.userId);
    // Skipped when the new password is the one that works: after a change, and in the unchanged
    // row, where both are the same. For "abc" the old password works, so "abc" must be refused.
    if (fresh != works)
        QVERIFY_THROWS_EXCEPTION(Supabase::AuthError,
                                 TestBackend::wait(other->auth().signInWithPassword(account.email, fresh)));
    if (changed)
        QVERIFY_THROWS_EXCEPTION(Supabase::AuthError, TestBackend::wait(other->auth().signInWithPassword(
                                                          account.email, TestBackend::kPassword)));
}

QTEST_MAIN(AppProfileTest)
#include "app_profile_test.moc"
