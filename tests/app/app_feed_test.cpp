// The announcements feed and the writing of a post, through the real window against a real
// backend: what a member and a staff member see, and what the database holds afterwards.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "live_list_model.h"
#include "navigator.h"
#include "post.h"
#include "post_page.h"
#include "record_json.h"
#include "test_backend.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStyleHints>
#include <QtTest>

using namespace Qt::StringLiterals;

// Drives the feed and the post form in one shared window and compares up to three views of the
// same post: the items on the screen, the feed's model and the rows read back from the server.
// Each case starts from an empty posts table and signs in its own user; posts that are only to be
// read are put in by request, not through the form. The small accessors ask for the current page
// on each call, because navigation replaces it. Lists and cards arrive later than the call that
// causes them, so the cases wait for a condition before they compare.
class AppFeedTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void emptyFeedShowsTheSpinnerThenNothing();
    void aPostFromAnotherClientAppearsAtTheTop_data();
    void aPostFromAnotherClientAppearsAtTheTop();
    void cardsShowTheirPost_data();
    void cardsShowTheirPost();
    void postIsWrittenAndOpensANewFeed_data();
    void postIsWrittenAndOpensANewFeed();
    void refusedPostKeepsTheForm_data();
    void refusedPostKeepsTheForm();
    void captionShowsItsLinesAndScrollsPastFive();

private:
    LiveListModel *feedModel() const;
    QQuickItem *card(int index) const;
    int topVisibleIndex() const;
    PostPageState *postPage() const;
    QJsonArray postsBy(const QString &userId) const;
    std::unique_ptr<AppWindow> m_app;
};

namespace {

// Sends the whole array in one request, so the thirty posts of a long feed go in together.
void addPosts(const QJsonArray &rows)
{
    serviceRequest("POST", u"/rest/v1/posts"_s, QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// The time is given by the caller, so a case fixes both the order of the feed and the date a card
// shows. A post without a picture still carries image_url, as null, so rows sent together have the
// same keys.
QJsonObject postRow(const QString &userId, const QString &caption, const QString &createdAt,
                    const QJsonValue &imageUrl = QJsonValue::Null)
{
    return {{u"user_id"_s, userId},
            {u"caption"_s, caption},
            {u"image_url"_s, imageUrl},
            {u"created_at"_s, createdAt}};
}

// A click that can never pair with the one before into a double click, which buttons ignore:
// test clicks follow each other closer than a person's, on the same buttons.
void press(AppWindow &app, const QString &objectName)
{
    // The add-post button moves above a showing message, and a fading one still takes clicks:
    // press where nothing covers the button.
    QVERIFY(AppWindow::waitUntil([&] { return !app.find(u"messageBar"_s)->isVisible(); }));
    // Looked up and measured only after the message bar has gone, since the button may have moved
    // until then.
    QQuickItem *item = app.find(objectName);
    // A failed check here marks the case as failed but returns only from this helper; the caller
    // goes on with its next line.
    QVERIFY2(item, qPrintable(objectName));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(app.window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint(),
                      QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1);
}

QString label(QQuickItem *card, const QString &objectName)
{
    // A missing card or label gives a text such as "<no postCaption>", so the failed comparison
    // names what was missing instead of reading through a null pointer.
    auto *item = card ? card->findChild<QQuickItem *>(objectName) : nullptr;
    return item ? item->property("text").toString() : u"<no %1>"_s.arg(objectName);
}

} // namespace

void AppFeedTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
}

void AppFeedTest::init()
{
    // init runs before each data row, not just once per function, so both the pattern and the
    // empty table hold for every row.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    serviceRequest("DELETE", u"/rest/v1/posts?id=gt.0"_s); // each test starts from an empty feed
}

// Works only while the feed is the current page. Another page has no "posts" property, which gives
// a null pointer, and the callers do not test for that.
LiveListModel *AppFeedTest::feedModel() const
{
    return m_app->currentPage()->property("posts").value<LiveListModel *>();
}

// The list view makes cards only for the part near its view, so the result is null for an index it
// has not built. Callers scroll there first or wait until the card exists.
QQuickItem *AppFeedTest::card(int index) const
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(m_app->find(u"feed"_s), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item),
                              Q_ARG(int, index));
    return item;
}

int AppFeedTest::topVisibleIndex() const
{
    QQuickItem *feed = m_app->find(u"feed"_s);
    int index = -1;
    // Looks a little below the upper edge, in the content's coordinates that indexAt expects: with
    // contentY at 300 the point tested is 320. Where no card lies at that point the index is -1.
    const qreal y = feed->property("contentY").toReal() + 20;
    QMetaObject::invokeMethod(feed, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, feed->width() / 2),
                              Q_ARG(qreal, y));
    return index;
}

// Null unless the post screen is the current page, so callers wait for PostPage first.
PostPageState *AppFeedTest::postPage() const
{
    return m_app->currentPage()->property("pageState").value<PostPageState *>();
}

QJsonArray AppFeedTest::postsBy(const QString &userId) const
{
    return TestBackend::wait(client().from(u"posts"_s).select(u"*"_s).eq(u"user_id"_s, userId).execute());
}

void AppFeedTest::emptyFeedShowsTheSpinnerThenNothing()
{
    m_app->signInNew({.columns = {{u"full_name"_s, u"Maria Santos"_s}}});
    // Counted after the sign-in, so that a message from the sign-in is not taken for one from the
    // feed.
    const qsizetype messagesBefore = m_app->shownMessages().size();
    // Nothing between this call and the spinner checks may run the event loop, or the list's
    // answer could arrive and hide the spinner first.
    Navigator::instance()->clearAndOpenNamed(u"/home"_s);
    // The screen is made at once; its list cannot have come yet.
    QCOMPARE(m_app->currentScreen(), u"HomePage"_s);
    QVERIFY(m_app->find(u"feedSpinner"_s)->isVisible());
    QVERIFY(!m_app->find(u"feed"_s)->isVisible());

    // The count is 0 both before the answer and after an empty one; delivered() tells the two
    // apart.
    QVERIFY(AppWindow::waitUntil([&] { return feedModel()->delivered(); }));
    QVERIFY(!m_app->find(u"feedSpinner"_s)->isVisible());
    QVERIFY(m_app->find(u"feed"_s)->isVisible());
    QCOMPARE(m_app->find(u"feed"_s)->property("count").toInt(), 0);
    QVERIFY(!m_app->find(u"feedError"_s)->isVisible());
    QCOMPARE(m_app->shownMessages().size(), messagesBefore);
}

void AppFeedTest::aPostFromAnotherClientAppearsAtTheTop_data()
{
    QTest::addColumn<int>("readingFrom"); // the card scrolled to the top of the view

    QTest::newRow("reading the newest") << 0;
    // With thirty posts in the feed, card 15 has others above and below it, so a new post goes in
    // above the part being read.
    QTest::newRow("reading further down") << 15;
}

void AppFeedTest::aPostFromAnotherClientAppearsAtTheTop()
{
    QFETCH(int, readingFrom);
    QTemporaryDir otherStore;
    // The second client gets a store directory of its own, apart from the app's. The directory is
    // declared first, so it is removed only after the client is gone.
    auto other = TestBackend::makeClient(otherStore.path());
    const QString authorId = TestBackend::signUpAndIn(*other, TestBackend::uniqueEmail(u"author"_s));
    setProfileColumns(authorId, R"({"permission":"granted","full_name":"Jose Reyes"})");
    QJsonArray older;
    // One post a day, with the day padded to two digits (3 gives 2025-01-03), so the order is
    // never in doubt. The newest comes first: Notice 30 is card 0 and Notice 15 is card 15.
    for (int i = 1; i <= 30; ++i)
        older.append(
            postRow(authorId, u"Notice %1"_s.arg(i), u"2025-01-%1T09:00:00"_s.arg(i, 2, 10, QChar(u'0'))));
    addPosts(older);

    m_app->signInNew({.columns = {{u"full_name"_s, u"Maria Santos"_s}}, .route = u"/home"_s});
    QVERIFY(AppWindow::waitUntil([&] { return feedModel()->count() == 30; }));
    QQuickItem *feed = m_app->find(u"feed"_s);
    QMetaObject::invokeMethod(feed, "positionViewAtIndex", Q_ARG(int, readingFrom),
                              Q_ARG(int, 0 /* ListView.Beginning */));
    QVERIFY(AppWindow::waitUntil([&] { return topVisibleIndex() == readingFrom; }));
    const QString reading = label(card(readingFrom), u"postCaption"_s);
    // How far the card's top lies from the top of the view, which must be the same after the new
    // post has come in.
    const qreal offset = card(readingFrom)->y() - feed->property("contentY").toReal();

    // A February date is later than all the January ones, so this post belongs at index 0.
    const QJsonValue fresh = postRow(authorId, u"Parish fiesta on Sunday"_s, u"2025-02-01T09:00:00"_s);
    TestBackend::wait(other->from(u"posts"_s).insert(fresh));

    QVERIFY(AppWindow::waitUntil([&] { return feedModel()->count() == 31; }));
    QCOMPARE(feedModel()->index(0).data(Post::CaptionRole).toString(), u"Parish fiesta on Sunday"_s);
    // The inserted row carries only the author's id, so the name must have been taken from the
    // author's profile.
    QCOMPARE(feedModel()->index(0).data(Post::FnameRole).toString(), u"Jose Reyes"_s);
    QVERIFY(AppWindow::waitUntil([&] { return !feed->property("moving").toBool(); }));
    // The view lays the new card out at its next polish, which a loaded machine may delay.
    const int expectedTop = readingFrom == 0 ? 0 : readingFrom + 1;
    // The result is not checked: if the wait runs out, the comparisons below fail and print the
    // values they found.
    AppWindow::waitUntil([&] {
        return topVisibleIndex() == expectedTop && card(expectedTop) &&
               (readingFrom != 0 || label(card(0), u"postCaption"_s) == u"Parish fiesta on Sunday"_s);
    });
    if (readingFrom == 0) {
        QCOMPARE(topVisibleIndex(), 0); // the new post is in view, at the top
        QCOMPARE(label(card(0), u"postCaption"_s), u"Parish fiesta on Sunday"_s);
    } else {
        // The card being read has not moved under the reader.
        QCOMPARE(topVisibleIndex(), readingFrom + 1);
        QCOMPARE(label(card(readingFrom + 1), u"postCaption"_s), reading);
        // The new card pushes this one down by some height and the view must scroll by the same
        // height. If both go from 3000 to 3200, the difference stays 0.
        QCOMPARE(card(readingFrom + 1)->y() - feed->property("contentY").toReal(), offset);
    }
}

void AppFeedTest::cardsShowTheirPost_data()
{
    QTest::addColumn<bool>("staff");
    QTest::addColumn<QJsonValue>("imageUrl");
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QString>("shownDate");

    // Both times lie close to midnight, so a shift between time zones would show: one hour later
    // turns the first into May 2, one hour earlier turns the second into December 24. The second
    // also has a fraction of a second to parse.
    QTest::newRow("member, post without picture")
        << false << QJsonValue(QJsonValue::Null) << u"2024-05-01T23:30:00"_s << u"May 1, 2024"_s;
    QTest::newRow("staff, post with picture") << true << QJsonValue(u"https://elsewhere.example/p.jpg"_s)
                                              << u"2024-12-25T00:15:00.123456"_s << u"December 25, 2024"_s;
}

void AppFeedTest::cardsShowTheirPost()
{
    QFETCH(bool, staff);
    QFETCH(QJsonValue, imageUrl);
    QFETCH(QString, createdAt);
    QFETCH(QString, shownDate);
    const QString userId = m_app
                               ->signInNew({.role = staff ? Role::Staff : Role::Member,
                                            .columns = {{u"full_name"_s, u"Ana Cruz"_s}}})
                               .userId;
    // The sign-in above names no route, so the post is stored before the feed is opened.
    addPosts({postRow(userId, u"Choir practice moves to Thursday evening"_s, createdAt, imageUrl)});

    QVERIFY(m_app->openRoute(u"/home"_s));
    // The model can have its row before the view has built the card, so both are waited for.
    QVERIFY(AppWindow::waitUntil([&] { return feedModel()->count() == 1 && card(0); }));
    QCOMPARE(label(card(0), u"postAuthor"_s), u"Ana Cruz"_s);
    QCOMPARE(label(card(0), u"postDate"_s), shownDate);
    QCOMPARE(label(card(0), u"postCaption"_s), u"Choir practice moves to Thursday evening"_s);
    // Only visibility is tested, so the picture's address need not lead anywhere.
    QCOMPARE(card(0)->findChild<QQuickItem *>(u"postPicture"_s)->isVisible(), !imageUrl.isNull());

    // Staff alone get the menu button, the admin drawer and the add-post button.
    QCOMPARE(m_app->find(u"endMenuButton"_s)->isVisible(), staff);
    // The drawer must not exist at all for a member, while the two buttons exist and are hidden;
    // hence findObject here and isVisible for the buttons.
    QCOMPARE(m_app->findObject(u"adminDrawer"_s) != nullptr, staff);
    QCOMPARE(m_app->find(u"addPost"_s)->isVisible(), staff);
}

void AppFeedTest::postIsWrittenAndOpensANewFeed_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("picture"); // empty: none uploaded
    QTest::addColumn<QString>("written");

    QTest::newRow("caption and picture")
        << u"Fiesta on Sunday"_s << u"https://elsewhere.example/fiesta.jpg"_s << u"Fiesta on Sunday"_s;
    QTest::newRow("surrounding spaces removed")
        << u"  Choir practice  "_s << QString() << u"Choir practice"_s;
    // Spaces pass the check that stops an untouched field (the "empty caption" row of
    // refusedPostKeepsTheForm) and are removed afterwards, so an empty caption is stored.
    QTest::newRow("only spaces, written empty") << u"   "_s << QString() << QString(u""_s);
}

void AppFeedTest::postIsWrittenAndOpensANewFeed()
{
    QFETCH(QString, typed);
    QFETCH(QString, picture);
    QFETCH(QString, written);
    const QString userId =
        m_app
            ->signInNew(
                {.role = Role::Staff, .columns = {{u"full_name"_s, u"Jose Reyes"_s}}, .route = u"/home"_s})
            .userId;
    press(*m_app, u"addPost"_s);
    QVERIFY(m_app->waitForScreen(u"PostPage"_s));
    // The author's name is null until the profile has been read, and the form does not send a post
    // without it.
    QVERIFY(AppWindow::waitUntil([&] { return !postPage()->authorName().isNull(); }));
    if (!picture.isEmpty()) {
        // Hands over an address directly, in place of picking and uploading a file.
        postPage()->onUpload(picture);
        QCOMPARE(m_app->shownMessages().constLast(), u"Image picked"_s);
    }
    m_app->type(u"caption"_s, typed);
    press(*m_app, u"postButton"_s);

    // The post screen gives way to a new feed, on top of the one it was opened from.
    QVERIFY(AppWindow::waitUntil([&] { return m_app->currentScreen() == u"HomePage"_s; }));
    QVERIFY(m_app->waitForSettled());
    // The first feed and the new one make 2; a post screen left between them would make 3.
    QCOMPARE(m_app->depth(), 2);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().contains(u"Post Created!"_s); }));
    QVERIFY(AppWindow::waitUntil([&] { return feedModel()->count() == 1 && card(0); }));
    QCOMPARE(label(card(0), u"postCaption"_s), written);
    QCOMPARE(label(card(0), u"postAuthor"_s), u"Jose Reyes"_s);
    QCOMPARE(label(card(0), u"postDate"_s), RecordJson::longDate(QDate::currentDate()));

    const QJsonArray rows = postsBy(userId);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row.value(u"caption"_s).toString(), written);
    // Comparing JSON values keeps null and an empty string apart: a post without a picture must
    // hold null.
    QCOMPARE(row.value(u"image_url"_s),
             picture.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(picture));
    QCOMPARE(row.value(u"fname"_s).toString(), u"Jose Reyes"_s);
}

void AppFeedTest::refusedPostKeepsTheForm_data()
{
    QTest::addColumn<QJsonObject>("profile");
    QTest::addColumn<bool>("byRouteName"); // else by the feed's add-post button
    QTest::addColumn<bool>("withdrawStaff");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("fieldError");
    QTest::addColumn<bool>("serverRefuses");
    QTest::addColumn<QString>("told"); // what the screen itself says instead of sending

    const QJsonObject staff{{u"permission"_s, u"granted"_s}, {u"full_name"_s, u"Jose Reyes"_s}};
    // The rows stop at different places. The first two are refused by the screen itself, one under
    // the field and one by a message; the last two are sent and refused by the server.
    QTest::newRow("empty caption") << staff << false << false << QString()
                                   << u"Enter a caption for your post"_s << false << QString();
    QTest::newRow("no author name") << QJsonObject{{u"permission"_s, u"granted"_s}} << false << false
                                    << u"Mass at nine"_s << QString() << false
                                    << u"Add your full name on your profile page first."_s;
    // A member's feed shows no add-post button, so this row reaches the screen by its route name.
    QTest::newRow("member by route name") << QJsonObject{{u"full_name"_s, u"Maria Santos"_s}} << true << false
                                          << u"Mass at nine"_s << QString() << true << QString();
    QTest::newRow("staff no longer") << staff << false << true << u"Mass at nine"_s << QString() << true
                                     << QString();
}

void AppFeedTest::refusedPostKeepsTheForm()
{
    QFETCH(QJsonObject, profile);
    QFETCH(bool, byRouteName);
    QFETCH(bool, withdrawStaff);
    QFETCH(QString, typed);
    QFETCH(QString, fieldError);
    QFETCH(bool, serverRefuses);
    QFETCH(QString, told);
    const QString userId = m_app->signInNew({.columns = profile, .route = u"/home"_s}).userId;
    const QString picture = u"https://elsewhere.example/kept.jpg"_s;
    if (byRouteName)
        QVERIFY(Navigator::instance()->pushNamed(u"/postscreen"_s));
    else
        press(*m_app, u"addPost"_s);
    QVERIFY(m_app->waitForScreen(u"PostPage"_s));
    // The name's load has ended once the profile's own answer has come back.
    QVERIFY(AppWindow::waitUntil(
        [&] { return !postPage()->authorName().isNull() || !profile.contains(u"full_name"_s); }));
    // Without a full name the author's name stays null, so the wait above ends at once and cannot
    // show that the profile was read. A fixed pause stands in for it.
    if (!profile.contains(u"full_name"_s))
        QTest::qWait(500);
    postPage()->onUpload(picture);
    // Withdrawn while the form is already open: the screen still offers the button, and the
    // refusal has to come from the server.
    if (withdrawStaff)
        setProfileColumns(userId, R"({"permission":null})");
    if (!typed.isEmpty())
        m_app->type(u"caption"_s, typed);
    // Counted after the picture's message and just before the press, so only what the press brings
    // is compared.
    const qsizetype messagesBefore = m_app->shownMessages().size();
    press(*m_app, u"postButton"_s);

    if (serverRefuses) {
        QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > messagesBefore; }));
        QString expected;
        // Asks the server to refuse a like post and takes its wording as the expected message, so
        // the text is not copied into the test. If the server accepted it, the text would stay
        // empty and the next check would fail.
        try {
            TestBackend::wait(
                client().from(u"posts"_s).upsert(postRow(userId, typed, u"2025-01-01T00:00:00"_s)));
        } catch (const Supabase::DatabaseError &e) {
            expected = e.message();
        }
        QVERIFY(!expected.isEmpty());
        QCOMPARE(m_app->shownMessages().constLast(), expected);
    } else {
        QVERIFY(!postPage()->isLoading()); // nothing was started
        // Waiting cannot end on something that must not happen, so a late message gets a fixed
        // time to appear.
        QTest::qWait(300);
        QCOMPARE(m_app->shownMessages().mid(messagesBefore),
                 told.isEmpty() ? QStringList() : QStringList{told});
    }
    QVERIFY(AppWindow::waitUntil([&] { return !postPage()->isLoading(); }));
    QCOMPARE(m_app->currentScreen(), u"PostPage"_s);
    QCOMPARE(m_app->find(u"captionError"_s)->property("text").toString(), fieldError);
    QCOMPARE(m_app->find(u"captionInput"_s)->property("text").toString(), typed);
    QCOMPARE(m_app->find(u"postPicture"_s)->property("imageUrl").toString(), picture);
    // Also covers the direct attempt above, which must have left no row either.
    QCOMPARE(postsBy(userId).size(), 0);
}

void AppFeedTest::captionShowsItsLinesAndScrollsPastFive()
{
    m_app->signInNew({.role = Role::Staff, .route = u"/postscreen"_s});
    QQuickItem *box = m_app->find(u"captionBox"_s);
    QQuickItem *input = m_app->find(u"captionInput"_s);
    QVERIFY(box && input);
    // The line the cursor is on lies inside the box: shown whole, neither below it nor above it.
    const auto cursorLineShown = [&] {
        // Moves the cursor's rectangle from the input's coordinates to the box's, where the
        // visible part runs from 0 to the box's height. A line at 100 in an input scrolled by 40
        // is at 60.
        const QRectF line = input->mapRectToItem(box, input->property("cursorRectangle").toRectF());
        return line.top() >= 0 && line.bottom() <= box->height();
    };
    const qreal emptyHeight = box->height();

    m_app->type(u"caption"_s, u"M"_s);
    QVERIFY(AppWindow::waitUntil(cursorLineShown));
    QCOMPARE(box->height(), emptyHeight);
    QCOMPARE(box->property("contentY").toReal(), 0.0);

    // Line by line: the box grows with each of the first five, then holds its height and scrolls,
    // keeping the line being typed in view.
    QList<qreal> heights{box->height()};
    for (int line = 2; line <= 7; ++line) {
        QTest::keyClick(m_app->window(), Qt::Key_Return);
        m_app->type(u"caption"_s, u"Line "_s + QString::number(line));
        // The typed lines are short, so none should wrap and the line count equals the number of
        // lines typed.
        QVERIFY(AppWindow::waitUntil([&] { return input->property("lineCount").toInt() == line; }));
        QVERIFY2(AppWindow::waitUntil(cursorLineShown), qPrintable(u"line %1"_s.arg(line)));
        heights.append(box->height());
    }
    for (int line = 2; line <= 5; ++line)
        QVERIFY2(heights[line - 1] > heights[line - 2], qPrintable(u"line %1"_s.arg(line)));
    // Six and seven lines must leave the box as high as five did.
    QCOMPARE(heights[5], heights[4]);
    QCOMPARE(heights[6], heights[4]);
    // All seven lines make up the content height. If that were 140, one line would be 20 and the
    // box would have to be within 1 of 100.
    const qreal lineHeight = input->property("contentHeight").toReal() / 7;
    QVERIFY(qAbs(box->height() - 5 * lineHeight) < 1);
    QVERIFY(box->property("contentY").toReal() > 0);
}

QTEST_MAIN(AppFeedTest)
#include "app_feed_test.moc"
