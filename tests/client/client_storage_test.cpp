// Uploads and signed URLs through the client against a real backend.

#include "errors.h"
#include "storage/storage.h"
#include "test_backend.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using TestBackend::wait;

class ClientStorageTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void uploads_data();
    void uploads();
    void signedUrlDownloadsTheSameBytes();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Supabase::Client> m_member;
    QString m_memberId;
};

void ClientStorageTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_member = TestBackend::makeClient(m_dir.path() + u"/member"_s);
    m_memberId = TestBackend::signUpAndIn(*m_member, TestBackend::uniqueEmail(u"uploader"_s));
}

void ClientStorageTest::uploads_data()
{
    QTest::addColumn<QString>("bucket");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("times");
    QTest::addColumn<int>("status"); // 0: accepted
    QTest::addColumn<QString>("message");

    QTest::newRow("new avatar") << u"avatars"_s << u"a.png"_s << 1 << 0 << QString();
    QTest::newRow("same name again") << u"avatars"_s << u"b.png"_s << 2 << 409
                                     << u"The resource already exists"_s;
    QTest::newRow("type the bucket refuses")
        << u"avatars"_s << u"c.txt"_s << 1 << 415 << u"mime type text/plain is not supported"_s;
    QTest::newRow("member into the staff bucket")
        << u"posts"_s << u"d.png"_s << 1 << 403 << u"new row violates row-level security policy"_s;
}

void ClientStorageTest::uploads()
{
    QFETCH(QString, bucket);
    QFETCH(QString, name);
    QFETCH(int, times);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QString path = m_memberId + u'/' + QString::number(QDateTime::currentMSecsSinceEpoch()) + name;
    try {
        for (int i = 0; i < times; ++i) {
            const QString key =
                wait(m_member->storage().from(bucket).upload(path, "\x89PNG\r\n\x1a\n data"_ba));
            QCOMPARE(key, bucket + u'/' + path);
        }
        QCOMPARE(status, 0);
    } catch (const Supabase::StorageError &e) {
        QCOMPARE(e.status(), status);
        QCOMPARE(e.message(), message);
    }
}

void ClientStorageTest::signedUrlDownloadsTheSameBytes()
{
    const QByteArray bytes = QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(100000, 'x');
    const QString path = m_memberId + u"/signed photo (1).png"_s;
    QString url;
    try {
        wait(m_member->storage().from(u"avatars"_s).upload(path, bytes));
        url = wait(m_member->storage().from(u"avatars"_s).createSignedUrl(path, 60 * 60 * 24 * 365));
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QVERIFY(url.startsWith(TestBackend::info().apiUrl.toString() + u"/storage/v1/object/sign/avatars/"_s));

    // Fetched as an image element would: no apikey, no Authorization.
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode)));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(reply->readAll(), bytes);
    delete reply;
}

QTEST_GUILESS_MAIN(ClientStorageTest)
#include "client_storage_test.moc"
