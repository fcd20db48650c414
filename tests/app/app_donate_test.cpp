// The donation screens: the QR code a parishioner scans, the body on a short window, and the empty
// "Funds History" screen.

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "test_backend.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// Opens the donation and Funds History screens in one real window and checks what a person would
// see there. To test the code, it grabs the window, cuts out the code's area and has the external
// zbarimg program read it, so the drawn picture is tested and not just its source. The window is
// made once in initTestCase and shared, so cleanup puts back what a case may change: the picture
// variable in the environment and the window's size.
class AppDonateTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void qrCodeScansToTheParishText_data();
    void qrCodeScansToTheParishText();
    void bodyScrollsOnAShortWindow();
    void staffControls_data();
    void staffControls();

private:
    // What a scanner reads from the code as the screen shows it.
    QString scanShownCode();

    std::unique_ptr<AppWindow> m_app;
    QTemporaryDir m_files;
};

void AppDonateTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    QVERIFY2(!QStandardPaths::findExecutable(u"zbarimg"_s).isEmpty(),
             "zbarimg (zbar-tools) reads the QR codes");
    m_app = std::make_unique<AppWindow>();
}

void AppDonateTest::init()
{
    // A failing pattern lasts for one test function, so it is set here and not once in
    // initTestCase. Warnings from QML kept in the resources begin with their qrc:/ address.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

void AppDonateTest::cleanup()
{
    // This runs after a failed case too, so its picture path cannot reach the next one.
    qunsetenv("VELLMOOR_DONATION_QR_IMAGE");
    m_app->window()->resize(1280, 800);
}

// Gives an empty string for a failure on the way: no code item, a picture that does not become
// ready, a file not saved or a scanner that does not finish.
QString AppDonateTest::scanShownCode()
{
    QQuickItem *code = m_app->find(u"donationQr"_s);
    if (!code || !AppWindow::waitUntil([&] { return code->property("status").toInt() == 1; })) // Image.Ready
        return {};
    QTest::qWait(50); // painted
    // toAlignedRect rounds outwards, so 10.4 to 20.6 becomes 10 to 21 and no edge of the code is
    // cut off.
    const QRectF painted = code->mapRectToScene(QRectF(0, 0, code->width(), code->height()));
    const QImage shown = m_app->window()->grabWindow().copy(painted.toAlignedRect());
    const QString file = m_files.filePath(u"shown.png"_s);
    if (!shown.save(file))
        return {};
    QProcess zbar;
    zbar.start(u"zbarimg"_s, {u"--raw"_s, u"--quiet"_s, file});
    if (!zbar.waitForFinished(30000))
        return {};
    QString text = QString::fromUtf8(zbar.readAllStandardOutput());
    // zbarimg ends its output with a newline; only that one goes, so a newline in the code's own
    // text would stay.
    if (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

void AppDonateTest::qrCodeScansToTheParishText_data()
{
    QTest::addColumn<QString>("ownPictureText"); // empty: the code the build made
    QTest::newRow("the code the build made") << QString();
    QTest::newRow("the parish's own picture") << u"https://pay.example/vellmoor?ref=parish&amount=any"_s;
}

void AppDonateTest::qrCodeScansToTheParishText()
{
    QFETCH(QString, ownPictureText);
    QString expected = ownPictureText;
    if (ownPictureText.isEmpty()) {
        if (VELLMOOR_DONATION_QR_IMAGE_BUILT)
            QSKIP("this build shows the parish's own picture, whose text it does not know");
        QFile built(QStringLiteral(VELLMOOR_DONATION_QR_TEXT_FILE));
        QVERIFY(built.open(QIODevice::ReadOnly));
        expected = QString::fromUtf8(built.readAll());
    } else {
        // A picture the parish's bank might give, made here with the build's own tool.
        QFile text(m_files.filePath(u"own.txt"_s));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write(ownPictureText.toUtf8());
        // Closing writes the buffered text to disk; the tool is a separate process and could
        // otherwise read an empty file.
        text.close();
        const QString picture = m_files.filePath(u"own.jpg"_s);
        QCOMPARE(QProcess::execute(QStringLiteral(VELLMOOR_DONATION_QR_TOOL),
                                   {u"--text-file"_s, text.fileName(), picture}),
                 0);
        // Set before the sign-in below opens the screen, so the path is in place when the screen
        // needs it.
        qputenv("VELLMOOR_DONATION_QR_IMAGE", picture.toUtf8());
    }
    m_app->signInNew({.route = u"/donate"_s});
    QCOMPARE(scanShownCode(), expected);
}

void AppDonateTest::bodyScrollsOnAShortWindow()
{
    m_app->window()->resize(1280, 600);
    m_app->signInNew({.route = u"/donate"_s});
    auto *body = m_app->find(u"donateBody"_s);
    // A height of 0 means the body is not laid out yet.
    QVERIFY(AppWindow::waitUntil([&] { return body->height() > 0 && body->height() < 600; }));
    QVERIFY(body->property("contentHeight").toReal() > body->height());

    // At the end of the body the last box lies wholly inside the window, under the title bar.
    body->setProperty("contentY", body->property("contentHeight").toReal() - body->height());
    QTest::qWait(50);
    QQuickItem *last = m_app->find(u"appreciationBox"_s);
    const QRectF lastInScene = last->mapRectToScene(QRectF(0, 0, last->width(), last->height()));
    const QRectF bodyInScene = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
    QVERIFY2(bodyInScene.contains(lastInScene), "the last box cannot be reached");
    // And at the top, the whole code.
    body->setProperty("contentY", 0);
    QTest::qWait(50);
    QQuickItem *code = m_app->find(u"donationQr"_s);
    // Scrolling moves the content and not the body itself, so the rectangle taken earlier still
    // holds.
    QVERIFY(bodyInScene.contains(code->mapRectToScene(QRectF(0, 0, code->width(), code->height()))));
}

void AppDonateTest::staffControls_data()
{
    QTest::addColumn<bool>("staff");
    QTest::newRow("member") << false;
    QTest::newRow("staff") << true;
}

void AppDonateTest::staffControls()
{
    QFETCH(bool, staff);
    m_app->signInNew({.role = staff ? Role::Staff : Role::Member, .route = u"/donate"_s});
    QCOMPARE(m_app->find(u"title"_s)->property("text").toString(), u"Donate"_s);
    QVERIFY(!m_app->find(u"endMenuButton"_s)->isVisible()); // the same screen for everyone
    QVERIFY(m_app->find(u"menuButton"_s)->isVisible());

    QVERIFY(m_app->openRoute(u"/drecords"_s));
    QCOMPARE(m_app->find(u"title"_s)->property("text").toString(), u"Funds History"_s);
    // The flag is itself the expected value: hidden for a member, shown for staff.
    QCOMPARE(m_app->find(u"endMenuButton"_s)->isVisible(), staff);
    QVERIFY(m_app->find(u"menuButton"_s)->isVisible());
}

QTEST_MAIN(AppDonateTest)
#include "app_donate_test.moc"
