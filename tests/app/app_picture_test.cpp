// The picture controls' upload (object names, the picker, the buckets' answers) and the shared
// network picture (the disk cache, failures, and the addresses it refuses to load).

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "backend_pictures.h"
#include "client.h"
#include "errors.h"
#include "message_bar.h"
#include "my_app.h"
#include "picture_cache_factory.h"
#include "picture_files.h"
#include "picture_upload.h"
#include "storage/storage.h"
#include "test_backend.h"

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace Qt::StringLiterals;

class AppPictureTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void objectName_data();
    void objectName();
    void upload_data();
    void upload();
    void cancelChangesNothing();
    void dialogStartFolder_data();
    void dialogStartFolder();
    void chosenFolderIsWhereTheDialogOpensNext();
    void sameNameTwiceShowsTheStorageError();
    void twoUploadsGiveTwoObjects();
    void refusedAddressesLoadNothing_data();
    void refusedAddressesLoadNothing();
    void brokenAddressShowsTheFailurePlaceholder();
    void secondShowingComesFromTheCache();

private:
    // With no messages yet the index is -1, and value() then gives an empty string where last()
    // would assert.
    QString lastMessage() const { return m_app->shownMessages().value(m_app->shownMessages().size() - 1); }
    // The server's refusal of the same upload made directly, for comparing texts.
    QString storageRefusal(const QString &bucket, const QString &name, const QByteArray &bytes);
    // A NetworkPicture of the given size in the window, showing `address`.
    QQuickItem *showPicture(const QString &address, int size);
    // The body of the answer to a plain GET. `status`, when given, receives the HTTP code, or 0 if
    // no HTTP answer came.
    static QByteArray download(const QString &url, int *status = nullptr);

    std::unique_ptr<AppWindow> m_app;
    // Holds the pictures the tests write. Names must differ between tests that expect different
    // contents, because the folder lives as long as the test object.
    QTemporaryDir m_files;
    // Items made by showPicture(), owned here. Their parent item is only a visual parent and would
    // not delete them.
    QList<QObject *> m_shown;
};

void AppPictureTest::initTestCase()
{
    // A skip in initTestCase() skips all the tests, so none of them meets an m_app that was never
    // made.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_app = std::make_unique<AppWindow>();
}

void AppPictureTest::init()
{
    // Runs before each data row as well as before each plain test, so a picture from one row
    // cannot load or log during the next.
    qDeleteAll(m_shown);
    m_shown.clear();
    // Each test counts only its own messages.
    while (MessageBar::instance()->showing())
        MessageBar::instance()->dismiss();
    // Set again here because QtTest forgets these patterns when a test function ends. QML warnings
    // start with the address of their document, so a broken binding in a loaded qrc document fails
    // the test.
    QTest::failOnWarning(QRegularExpression(u"^qrc:/"_s));
}

QString AppPictureTest::storageRefusal(const QString &bucket, const QString &name, const QByteArray &bytes)
{
    // Uses the application's own client, so it has to be called after signing in as the user whose
    // refusal is wanted.
    const Supabase::StorageBucket target = client().storage().from(bucket);
    try {
        TestBackend::wait(target.upload(name, bytes));
    } catch (const Supabase::StorageError &e) {
        return e.message();
    }
    // An accepted upload gives an empty string, which the callers' comparisons cannot mistake for
    // a refusal text.
    return {};
}

QByteArray AppPictureTest::download(const QString &url, int *status)
{
    // A new manager has no disk cache attached, so the bytes come from the server and not from a
    // copy kept for the picture controls. The cache test depends on that to show that the object
    // is gone.
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    AppWindow::waitUntil([reply] { return reply->isFinished(); });
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    // The manager would delete its reply anyway, but only when it is destroyed itself. The body
    // and status have been copied out by now.
    delete reply;
    return body;
}

QQuickItem *AppPictureTest::showPicture(const QString &address, int size)
{
    // The window's own engine is used, so the item gets the same network set-up as the pictures in
    // the application's screens.
    QQmlComponent component(qmlEngine(m_app->window()));
    // The made-up document address begins with qrc:/, so warnings from this snippet also match the
    // pattern set in init().
    component.setData(u"import QtQuick\nimport Vellmoor.Shared\nNetworkPicture { }\n"_s.toUtf8(),
                      QUrl(u"qrc:/tests/Picture.qml"_s));
    auto *item = qobject_cast<QQuickItem *>(component.create());
    if (!item)
        qFatal("NetworkPicture: %s", qPrintable(component.errorString()));
    item->setParentItem(m_app->window()->contentItem());
    // The size goes before the address, so that the first load is already for the size under test.
    // Set the other way round, the item could start loading at one size and load again at another.
    item->setSize(QSizeF(size, size));
    item->setProperty("address", address);
    m_shown.append(item);
    return item;
}

void AppPictureTest::objectName_data()
{
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<QString>("expected");

    // The expected name is the local time to the millisecond, then three digits of microseconds,
    // then the extension. With 7 microseconds, 12.345 seconds becomes "12.345007"; with 0 the
    // three digits are left out, giving "12.345".
    const QString time = u"2024-05-01T13:45:12.345"_s;
    QTest::newRow("png") << u"/home/maria/photo.png"_s << 678 << time + u"678.png"_s;
    QTest::newRow("no microseconds") << u"/home/maria/photo.png"_s << 0 << time + u".png"_s;
    QTest::newRow("microseconds padded") << u"/home/maria/photo.png"_s << 7 << time + u"007.png"_s;
    QTest::newRow("several dots, case kept")
        << u"/home/maria/photo.final.JPG"_s << 678 << time + u"678.JPG"_s;
    // The extension is looked for in the file name alone: the dot in the folder's name must not
    // yield ".santos/photo".
    QTest::newRow("dotless file in a dotted folder")
        << u"/home/maria.santos/photo"_s << 678 << time + u"678"_s;
    QTest::newRow("dotless file, dotless folder") << u"/home/maria/photo"_s << 678 << time + u"678"_s;
    // An extension counts only with one to ten ASCII letters or digits after the last dot. Ten
    // letters are kept and eleven are dropped whole, not cut to ten.
    QTest::newRow("ten letters") << u"/p/pic.abcdefghij"_s << 678 << time + u"678.abcdefghij"_s;
    QTest::newRow("eleven letters") << u"/p/pic.abcdefghijk"_s << 678 << time + u"678"_s;
    QTest::newRow("trailing dot") << u"/p/pic."_s << 678 << time + u"678"_s;
    QTest::newRow("space inside") << u"/p/pic.pn g"_s << 678 << time + u"678"_s;
    QTest::newRow("backup tilde") << u"/p/pic.jpg~"_s << 678 << time + u"678"_s;
    QTest::newRow("non-ASCII letter") << u"/p/pic.jpé"_s << 678 << time + u"678"_s;
    QTest::newRow("digits") << u"/p/scan.tif2"_s << 678 << time + u"678.tif2"_s;
    QTest::newRow("bare name") << u"photo.webp"_s << 678 << time + u"678.webp"_s;
}

void AppPictureTest::objectName()
{
    QFETCH(QString, filePath);
    QFETCH(int, microseconds);
    QFETCH(QString, expected);
    // Built as a local time and expected back with the same clock digits and no offset, so the
    // result is the same in any time zone.
    const QDateTime local(QDate(2024, 5, 1), QTime(13, 45, 12, 345));
    QCOMPARE(PictureUpload::objectNameFor(local, microseconds, filePath), expected);
}

void AppPictureTest::upload_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("who");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("content"); // "picture", "text", "large", "missing"
    QTest::addColumn<QString>("message"); // "" none; "<server>" the bucket's own refusal

    QTest::newRow("avatar") << int(PictureUpload::Avatar) << int(Role::Member) << u"me.png"_s << u"picture"_s
                            << QString();
    QTest::newRow("announcement picture")
        << int(PictureUpload::Post) << int(Role::Staff) << u"mass.jpg"_s << u"picture"_s << QString();
    QTest::newRow("item picture") << int(PictureUpload::Inventory) << int(Role::Staff) << u"chair.png"_s
                                  << u"picture"_s << QString();
    // The staff's bucket is meant to turn a member away. The expected text is asked from the
    // server at run time, so a change in the server's wording does not break the row.
    QTest::newRow("member to the staff's bucket")
        << int(PictureUpload::Post) << int(Role::Member) << u"mass.png"_s << u"picture"_s << u"<server>"_s;
    QTest::newRow("name without extension")
        << int(PictureUpload::Avatar) << int(Role::Member) << u"me"_s << u"picture"_s << u"<server>"_s;
    QTest::newRow("text named like a picture") << int(PictureUpload::Avatar) << int(Role::Member)
                                               << u"notes.png"_s << u"text"_s << PictureUpload::kNotAPicture;
    QTest::newRow("over the size limit") << int(PictureUpload::Avatar) << int(Role::Member) << u"huge.png"_s
                                         << u"large"_s << PictureUpload::kTooLarge;
    QTest::newRow("file gone") << int(PictureUpload::Avatar) << int(Role::Member) << u"gone.png"_s
                               << u"missing"_s << u"Something went wrong."_s;
}

void AppPictureTest::upload()
{
    QFETCH(int, kind);
    QFETCH(int, who);
    QFETCH(QString, fileName);
    QFETCH(QString, content);
    QFETCH(QString, message);
    // Signing in comes before the probe upload and the control's own, since both are judged by the
    // role of the current user.
    m_app->signInNew({.role = Role(who)});

    // The row's name becomes a folder, with dashes for spaces: "file gone" gives
    // "file-gone/gone.png". Rows therefore never find each other's files, which the row expecting
    // a missing file needs.
    const QString path = m_files.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                                          u"/"_s + fileName);
    QDir().mkpath(QFileInfo(path).path());
    QByteArray bytes;
    if (content == u"picture"_s) {
        bytes = writePicture(path, Qt::darkGreen, "PNG");
    } else if (content == u"text"_s) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Mass at nine, not a picture");
    } else if (content == u"large"_s) {
        // A real picture with a tail that takes it one byte past the limit.
        bytes = writePicture(path, Qt::darkGreen, "PNG");
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        // The tail fills the file to exactly kMaxBytes + 1. If the picture takes 100 bytes,
        // kMaxBytes - 99 zeros follow. The PNG header stays in front, so the size is the only
        // thing wrong with it.
        file.write(QByteArray(PictureUpload::kMaxBytes + 1 - bytes.size(), '\0'));
    }

    PictureUpload control;
    control.setKind(PictureUpload::Kind(kind));
    // The probe goes to the control's bucket with the same bytes and likewise with or without an
    // extension, so it meets the same rule. Its random name keeps a "name already taken" answer
    // from replacing the refusal wanted.
    if (message == u"<server>"_s)
        message = storageRefusal(control.bucket(),
                                 u"probe-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                     (fileName.contains(u'.') ? u".png"_s : QString()),
                                 bytes);
    QSignalSpy uploaded(&control, &PictureUpload::uploaded);
    // Counted after the probe and the sign-in, so that only messages caused by the control's
    // upload are seen as new.
    const qsizetype messagesBefore = m_app->shownMessages().size();
    // The control is not handed the picker, so the picker has to exist before upload() is called
    // and stay in scope until the choice is made.
    ChosenFilePicker picker(QUrl::fromLocalFile(path));

    control.upload();
    QVERIFY(AppWindow::waitUntil([&] { return !control.isLoading(); }));

    if (message.isEmpty()) {
        QCOMPARE(uploaded.size(), 1);
        // The signal carries a signed address. It must lie in the control's own bucket, be one the
        // picture controls agree to load, and lead back to the same bytes.
        const QString url = uploaded.at(0).at(0).toString();
        QVERIFY2(url.startsWith(TestBackend::info().apiUrl.toString() + u"/storage/v1/object/sign/"_s +
                                control.bucket() + u'/'),
                 qPrintable(url));
        QVERIFY(BackendPictures::isBackendPicture(url));
        QCOMPARE(download(url), bytes);
        QCOMPARE(m_app->shownMessages().size(), messagesBefore);
    } else {
        QVERIFY(!message.isEmpty());
        QCOMPARE(uploaded.size(), 0);
        // The message may appear a little after loading ends, so it is waited for before its text
        // is read.
        QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > messagesBefore; }));
        QCOMPARE(lastMessage(), message);
    }
}

void AppPictureTest::cancelChangesNothing()
{
    m_app->signInNew();
    PictureUpload control;
    QSignalSpy uploaded(&control, &PictureUpload::uploaded);
    QSignalSpy loading(&control, &PictureUpload::isLoadingChanged);
    const qsizetype messagesBefore = m_app->shownMessages().size();
    ChosenFilePicker picker; // cancels
    control.upload();
    // A cancelled dialog leaves nothing to wait for, so the test gives a wrong reaction a fixed
    // time to show itself. The pick count then proves that the dialog was really asked for.
    QTest::qWait(300);
    QCOMPARE(picker.picks(), 1);
    QCOMPARE(loading.size(), 0);
    QCOMPARE(uploaded.size(), 0);
    QCOMPARE(m_app->shownMessages().size(), messagesBefore);
}

void AppPictureTest::dialogStartFolder_data()
{
    QTest::addColumn<QString>("remembered"); // "none", "exists", "gone"
    QTest::addColumn<QString>("pictures");   // "exists", "missing", "none" (no such location)
    QTest::addColumn<QString>("expected");   // "remembered", "pictures", "home"

    // The order of preference is the remembered folder, then Pictures, then home, and a folder
    // that does not exist is passed over. A remembered folder that is gone therefore gives the
    // same result as none at all.
    QTest::newRow("Pictures") << u"none"_s << u"exists"_s << u"pictures"_s;
    QTest::newRow("Pictures missing: home") << u"none"_s << u"missing"_s << u"home"_s;
    QTest::newRow("no Pictures location: home") << u"none"_s << u"none"_s << u"home"_s;
    QTest::newRow("the folder last used") << u"exists"_s << u"exists"_s << u"remembered"_s;
    QTest::newRow("last folder gone: Pictures") << u"gone"_s << u"exists"_s << u"pictures"_s;
    QTest::newRow("last folder gone, Pictures missing: home") << u"gone"_s << u"missing"_s << u"home"_s;
}

void AppPictureTest::dialogStartFolder()
{
    QFETCH(QString, remembered);
    QFETCH(QString, pictures);
    QFETCH(QString, expected);
    // The three candidates live under a temporary folder, so the outcome does not depend on the
    // folders of whoever runs the test.
    QTemporaryDir root;
    const QString home = root.filePath(u"home"_s);
    const QString picturesFolder = root.filePath(u"home/Pictures"_s);
    const QString lastFolder = root.filePath(u"home/Parish/Fiesta"_s);
    QDir().mkpath(home);
    if (pictures == u"exists"_s)
        QDir().mkpath(picturesFolder);
    if (remembered == u"exists"_s)
        QDir().mkpath(lastFolder);
    // "none" is passed as an empty string, while "gone" and "missing" are passed as paths that
    // were never created. The function has to reject both forms.
    const QString chosen =
        PictureUpload::startFolderFor(remembered == u"none"_s ? QString() : lastFolder,
                                      pictures == u"none"_s ? QString() : picturesFolder, home);
    const QString wanted = expected == u"remembered"_s ? lastFolder
                           : expected == u"pictures"_s ? picturesFolder
                                                       : home;
    QCOMPARE(chosen, wanted);
}

// A picture chosen from a folder makes it where the dialog opens next, kept in the settings; once
// that folder is gone the dialog opens where it would have without it.
void AppPictureTest::chosenFolderIsWhereTheDialogOpensNext()
{
    m_app->signInNew();
    QTemporaryDir folder;
    const QString path = folder.filePath(u"fiesta.png"_s);
    writePicture(path, Qt::darkRed);
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // An empty Pictures location is not a directory either, so one check covers both a system
    // without that location and one where the folder is missing.
    const QUrl fallback = QUrl::fromLocalFile(QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
    // Clears what earlier uploads remembered, for they choose files too. The first comparison
    // needs a start without a last folder.
    QSettings().remove(u"pictures"_s);
    QCOMPARE(PictureUpload().startFolder(), fallback);

    PictureUpload control;
    ChosenFilePicker picker(QUrl::fromLocalFile(path));
    control.upload();
    // Not loading is also the state before the picker has answered, so the pick is waited for as
    // well. The upload's own outcome is not checked here.
    QVERIFY(AppWindow::waitUntil([&] { return picker.picks() == 1 && !control.isLoading(); }));
    QSettings().sync();
    QCOMPARE(PictureUpload().startFolder(), QUrl::fromLocalFile(folder.path()));

    // The setting still names the folder after it is removed, so the fallback must come from
    // checking the disk and not from an empty setting.
    QVERIFY(folder.remove());
    QCOMPARE(PictureUpload().startFolder(), fallback);
}

void AppPictureTest::sameNameTwiceShowsTheStorageError()
{
    m_app->signInNew();
    const QString path = m_files.filePath(u"same.png"_s);
    const QByteArray bytes = writePicture(path, Qt::blue);
    // Two uploads within the same microsecond.
    const auto instant = std::chrono::system_clock::now();
    PictureUpload control;
    // The object name is made from the clock, so a frozen clock gives both uploads the same name
    // and the server has to refuse the second.
    control.setClock([instant] { return instant; });
    QSignalSpy uploaded(&control, &PictureUpload::uploaded);
    ChosenFilePicker picker(QUrl::fromLocalFile(path));

    control.upload();
    QVERIFY(AppWindow::waitUntil([&] { return !control.isLoading(); }));
    QCOMPARE(uploaded.size(), 1);
    const qsizetype messagesBefore = m_app->shownMessages().size();
    control.upload();
    QVERIFY(AppWindow::waitUntil([&] { return !control.isLoading(); }));
    QCOMPARE(uploaded.size(), 1);
    QVERIFY(AppWindow::waitUntil([&] { return m_app->shownMessages().size() > messagesBefore; }));
    // path() leaves out the token and decodes escapes such as %3A, so its last part is the
    // object's plain name. A third, direct upload under that name then gives the text to compare
    // with.
    const QString sameName = QUrl(uploaded.at(0).at(0).toString()).path().section(u'/', -1);
    QCOMPARE(lastMessage(), storageRefusal(u"avatars"_s, sameName, bytes));
    // The first object is still there.
    QCOMPARE(download(uploaded.at(0).at(0).toString()), bytes);
}

void AppPictureTest::twoUploadsGiveTwoObjects()
{
    m_app->signInNew();
    const QString first = m_files.filePath(u"first.png"_s);
    const QString second = m_files.filePath(u"second.png"_s);
    const QByteArray firstBytes = writePicture(first, Qt::red);
    const QByteArray secondBytes = writePicture(second, Qt::yellow);
    PictureUpload control;
    QSignalSpy uploaded(&control, &PictureUpload::uploaded);
    ChosenFilePicker picker(QUrl::fromLocalFile(first));
    control.upload();
    QVERIFY(AppWindow::waitUntil([&] { return !control.isLoading(); }));
    // The same control and picker are used again with the real clock. The two colours give
    // different bytes, so an upload that overwrote or swapped the other would show in the
    // downloads.
    picker.choose(QUrl::fromLocalFile(second));
    control.upload();
    QVERIFY(AppWindow::waitUntil([&] { return !control.isLoading(); }));

    QCOMPARE(uploaded.size(), 2);
    QVERIFY(uploaded.at(0).at(0).toString() != uploaded.at(1).at(0).toString());
    QCOMPARE(download(uploaded.at(0).at(0).toString()), firstBytes);
    QCOMPARE(download(uploaded.at(1).at(0).toString()), secondBytes);
}

void AppPictureTest::refusedAddressesLoadNothing_data()
{
    QTest::addColumn<QString>("address");
    const QUrl api = TestBackend::info().apiUrl;
    const QString base = api.toString();
    const QString hostPort = api.host() + u':' + QString::number(api.port());
    // A path that would be accepted on the backend's own address. The rows that append it are thus
    // refused for their scheme, host, port or user part alone.
    const QString object = u"/storage/v1/object/sign/avatars/a.png?token=x"_s;

    QTest::newRow("local file") << u"file:///etc/hostname"_s;
    QTest::newRow("resource") << u"qrc:/Vellmoor/assets/startup.jpg"_s;
    QTest::newRow("data") << u"data:image/png;base64,iVBORw0KGgo="_s;
    QTest::newRow("other host") << u"http://pictures.example.org"_s + object;
    QTest::newRow("other port") << u"http://"_s + api.host() + u':' + QString::number(api.port() + 1) +
                                       object;
    QTest::newRow("other scheme") << u"ftp://"_s + hostPort + object;
    QTest::newRow("https for http") << u"https://"_s + hostPort + object;
    QTest::newRow("user in address") << u"http://maria@"_s + hostPort + object;
    QTest::newRow("database path") << base + u"/rest/v1/profiles?select=*"_s;
    QTest::newRow("auth path") << base + u"/auth/v1/user"_s;
    // "objects" begins with "object", so a prefix check that leaves out the closing slash would
    // let this one through.
    QTest::newRow("look-alike path") << base + u"/storage/v1/objects/avatars/a.png"_s;
    QTest::newRow("climbing out") << base + u"/storage/v1/object/../../../rest/v1/profiles"_s;
    // Escaped dots count as dots once the path is resolved: two steps up from /storage/v1/object/
    // lead to /storage/rest/v1/profiles, outside the stored objects.
    QTest::newRow("climbing out, encoded") << base + u"/storage/v1/object/%2e%2e/%2E%2E/rest/v1/profiles"_s;
    QTest::newRow("relative") << u"storage/v1/object/sign/avatars/a.png"_s;
}

void AppPictureTest::refusedAddressesLoadNothing()
{
    QFETCH(QString, address);
    QQuickItem *picture = showPicture(address, 70);
    // A load that must not happen gives no signal, so a short wait leaves room for one to start
    // before the inner image is inspected.
    QTest::qWait(100);
    QQuickItem *image = picture->findChild<QQuickItem *>(u"networkImage"_s);
    QVERIFY(image->property("source").toUrl().isEmpty());
    QCOMPARE(image->property("status").toInt(), 0); // Image.Null: nothing was asked for
    // A refused address still counts as failed, although the inner image stays at Null and never
    // reaches Error.
    QVERIFY(picture->property("failed").toBool());
    QVERIFY(picture->findChild<QQuickItem *>(u"networkImagePlaceholder"_s)->isVisible());
}

void AppPictureTest::brokenAddressShowsTheFailurePlaceholder()
{
    const QString address = TestBackend::info().apiUrl.toString() +
                            u"/storage/v1/object/sign/avatars/nothing-here.png?token=bad"_s;
    // Announced before the picture exists, because the warning comes during loading. QtTest fails
    // the test if the warning never comes, which also proves that this address was really
    // requested.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"Error transferring .*nothing-here.png"_s));
    QQuickItem *picture = showPicture(address, 70);
    QVERIFY(AppWindow::waitUntil([&] { return picture->property("status").toInt() == 3; })); // Image.Error
    QVERIFY(picture->property("failed").toBool());
    QVERIFY(picture->findChild<QQuickItem *>(u"networkImagePlaceholder"_s)->isVisible());
}

void AppPictureTest::secondShowingComesFromTheCache()
{
    m_app->signInNew();
    // A colour of its own, so that no other stored object has the same bytes.
    const QByteArray bytes = writePicture(m_files.filePath(u"cached.png"_s),
                                          QColor::fromRgb(QRandomGenerator::global()->generate()));
    const QString name = u"cache-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces) + u".png"_s;
    const Supabase::StorageBucket avatars = client().storage().from(u"avatars"_s);
    TestBackend::wait(avatars.upload(name, bytes));
    // Both showings use this one address. Signing again could give another token, hence another
    // address, which a cached answer would not match.
    const QString url = TestBackend::wait(avatars.createSignedUrl(name, 3600));

    QQuickItem *first = showPicture(url, 70);
    QVERIFY(AppWindow::waitUntil([&] { return first->property("status").toInt() == 1; })); // Image.Ready

    // The object vanishes from the server: only a copy kept on this computer can still show it.
    int removed = 0;
    for (QDirIterator it(TestBackend::info().dataDir, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        // Comparing sizes first spares reading the other files in the data folder; equal bytes
        // then identify the object whatever name it is stored under.
        if (it.fileInfo().size() != bytes.size())
            continue;
        QFile stored(file);
        if (stored.open(QIODevice::ReadOnly) && stored.readAll() == bytes && QFile::remove(file))
            ++removed;
    }
    // None removed would leave the server able to answer, and the test would prove nothing. More
    // than one would mean that something other than this object was deleted.
    QCOMPARE(removed, 1);
    int answer = 0;
    download(url, &answer);
    QVERIFY2(answer >= 400, qPrintable(QString::number(answer)));

    // Another size is another decoded picture, so it is fetched again, and the cache answers.
    QQuickItem *second = showPicture(url, 90);
    // Error ends the wait too, so a missing cache entry fails at the comparison below with its
    // status and not through a timeout.
    QVERIFY(AppWindow::waitUntil([&] {
        const int shown = second->property("status").toInt();
        return shown == 1 || shown == 3; // Ready or Error
    }));
    QCOMPARE(second->property("status").toInt(), 1);
    QVERIFY(QDir(PictureCacheFactory::cacheFolder()).exists());
}

// The class with Q_OBJECT is declared in a source file, so the moc output has to be included after
// it.
QTEST_MAIN(AppPictureTest)
#include "app_picture_test.moc"
