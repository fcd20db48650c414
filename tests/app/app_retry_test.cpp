// Money operations whose answer is lost: the app sends the same request again with the same id,
// and the server does it once, through the real window against the real backend behind a proxy
// that cuts the connection once the server has answered.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "losing_proxy.h"
#include "message_bar.h"
#include "navigator.h"
#include "request_id.h"
#include "test_backend.h"

#include <QJsonArray>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {
const QByteArray kAddFunds = "POST /rest/v1/rpc/add_church_funds ";
}

class AppRetryTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void lostAnswerIsSentAgainAndPaidOnce();
    void unreachableServerThenPressingAgainPaysOnce();
    void otherDetailsAfterAnUnknownOutcomeAreANewRequest();

private:
    void addFunds(const QString &amount);
    QJsonArray ledger() const;

    std::unique_ptr<LosingProxy> m_proxy;
    std::unique_ptr<AppWindow> m_app;
    QString m_admin;
};

void AppRetryTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    // Short waits between attempts, so that "no answer at all" is reached in a second.
    qputenv("VELLMOOR_RETRY_DELAYS_MS", "100,200,300");
    m_proxy = std::make_unique<LosingProxy>(TestBackend::info().apiUrl);
    m_app = std::make_unique<AppWindow>(m_proxy->url().toString());
}

void AppRetryTest::init()
{
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
    m_proxy->loseAnswers({}, 0);
    m_admin = m_app->signInNew({.role = Role::Administrator}).userId;
    TestBackend::admin({u"funds"_s, u"set"_s, u"1000"_s});
}

QJsonArray AppRetryTest::ledger() const
{
    return TestBackend::wait(client()
                                 .from(u"church_funds_ledger"_s)
                                 .select(u"kind,amount"_s)
                                 .eq(u"actor"_s, m_admin)
                                 .eq(u"kind"_s, u"addition"_s)
                                 .execute());
}

// The update screen as the admin opens it from the funds screen; it closes at once on "Update".
void AppRetryTest::addFunds(const QString &amount)
{
    Navigator::instance()->clearAndOpenNamed(u"/funds"_s);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
    Navigator::instance()->push(u"UpdateFunds"_s);
    QVERIFY(m_app->waitForScreen(u"UpdateFunds"_s));
    QVERIFY(m_app->waitForSettled());
    m_app->type(u"amount"_s, amount);
    m_app->click(u"updateButton"_s);
    QVERIFY(m_app->waitForScreen(u"FundsPage"_s));
}

void AppRetryTest::lostAnswerIsSentAgainAndPaidOnce()
{
    const int shownBefore = m_app->shownMessages().size();
    m_proxy->loseAnswers(kAddFunds, 1);
    addFunds(u"500"_s);
    QVERIFY(AppWindow::waitUntil([this] { return m_proxy->requestsSeen() >= 2; }));
    QVERIFY(AppWindow::waitUntil([this] { return ledger().size() == 1; }));
    QTest::qWait(600); // a second payment would have come by now
    QCOMPARE(ledger().size(), 1);
    QCOMPARE(ledger().at(0)[u"amount"_s].toInteger(), 500);
    QCOMPARE(m_app->shownMessages().size(), shownBefore); // no error: the user sees it done
}

void AppRetryTest::unreachableServerThenPressingAgainPaysOnce()
{
    // 1. No answer ever comes back, though the server acted on the first attempt.
    m_proxy->loseAnswers(kAddFunds, -1);
    const qsizetype told = m_app->shownMessages().count(kServerUnreachable);
    addFunds(u"700"_s);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().count(kServerUnreachable) > told; }));
    // The first attempt and three more (Qt itself sends a request again, once, when its connection
    // closes before any answer: more copies, still one request id).
    QVERIFY(m_proxy->requestsSeen() >= 4);
    QCOMPARE(ledger().size(), 1);

    // 2. Pressing again, with the same amount on the screen opened anew, repeats that request: the
    //    server gives what it did, and nothing more is paid.
    m_proxy->loseAnswers(kAddFunds, 0);
    addFunds(u"700"_s);
    QVERIFY(AppWindow::waitUntil([this] { return m_proxy->requestsSeen() == 1; }));
    QTest::qWait(800);
    QCOMPARE(ledger().size(), 1);

    // 3. Once that outcome is known, the same amount again is a new addition.
    addFunds(u"700"_s);
    QVERIFY(AppWindow::waitUntil([this] { return ledger().size() == 2; }));
}

void AppRetryTest::otherDetailsAfterAnUnknownOutcomeAreANewRequest()
{
    m_proxy->loseAnswers(kAddFunds, -1);
    const qsizetype told = m_app->shownMessages().count(kServerUnreachable);
    addFunds(u"300"_s);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().count(kServerUnreachable) > told; }));
    m_proxy->loseAnswers(kAddFunds, 0);
    addFunds(u"301"_s);
    QVERIFY(AppWindow::waitUntil([this] { return ledger().size() == 2; }));
    QTest::qWait(600);
    QCOMPARE(ledger().size(), 2);
}

QTEST_MAIN(AppRetryTest)
#include "app_retry_test.moc"
