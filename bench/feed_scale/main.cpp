// How the announcements feed holds up after years of posts: 10,000 rows, every fifth with a
// picture. Reports, over several openings of the feed:
//   - first delivery -> first painted frame: from the moment the live stream hands over its first
//     list until the window has painted the cards (conversion, model rows, delegates, paint);
//   - one inserted post: from the stream's delivery of a new post until the model has applied it,
//     and until the next painted frame;
//   - the app's resident memory with the feed open, before and after scrolling through it.
// Runs the real window offscreen against a backend whose data folder it is given:
//   VELLMOOR_TEST_BACKEND_JSON=.../backend.json VELLMOOR_TEST_DATA_DIR=... VELLMOOR_BACKEND_BIN=...
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software feed_scale [posts] [openings]

#include "app_window.h"
#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "live_list_model.h"
#include "navigator.h"
#include "realtime/table_stream.h"
#include "storage/storage.h"
#include "storage/storage_bucket.h"
#include "test_backend.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QtTest>
#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

double residentMb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toDouble() / 1024.0;
    return -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

QByteArray photo()
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1200, 800);
    gradient.setColorAt(0, QColor(u"#6A4C93"_s));
    gradient.setColorAt(1, QColor(u"#F4A259"_s));
    painter.fillRect(image.rect(), gradient);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

// Everything the feed's stream delivers, timed before the list model sees it.
struct Timing {
    QElapsedTimer clock;
    qint64 delivered = -1, applied = -1, painted = -1;
};

Timing *g_timing = nullptr;

// Puts a timer in front of the model on the page's stream: the model's own connection is taken
// off and made again after ours.
void timeDeliveries(LiveListModel *model)
{
    auto *stream = model->findChild<Supabase::TableStream *>();
    QObject::disconnect(stream, &Supabase::TableStream::rowsChanged, model, &LiveListModel::deliver);
    QObject::connect(stream, &Supabase::TableStream::rowsChanged, model,
                     [model](const QList<QJsonObject> &rows, const Supabase::RowChange &change) {
                         g_timing->delivered = g_timing->clock.nsecsElapsed();
                         model->deliver(rows, change);
                         g_timing->applied = g_timing->clock.nsecsElapsed();
                     });
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int openings = argc > 2 ? std::atoi(argv[2]) : 5;
    if (TestBackend::info().apiUrl.isEmpty()) {
        std::fprintf(stderr,
                     "set VELLMOOR_TEST_BACKEND_JSON, VELLMOOR_TEST_DATA_DIR and VELLMOOR_BACKEND_BIN\n");
        return 2;
    }

    AppWindow app;
    const double baseMb = residentMb();
    const QString userId =
        app.signInNew({.role = Role::Staff, .columns = {{u"full_name"_s, u"Jose Reyes"_s}}}).userId;

    // The posts: a year of captions of every length, one picture shared by every fifth.
    const QString path = u"bench/%1.jpg"_s.arg(userId);
    TestBackend::wait(client().storage().from(u"posts"_s).upload(path, photo()));
    const QString pictureUrl =
        TestBackend::wait(client().storage().from(u"posts"_s).createSignedUrl(path, 10LL * 365 * 24 * 3600));
    const QString words = u"Mass schedule, choir practice and the parish fiesta committee meet after the "
                          u"evening novena; volunteers bring food for the feeding programme. "_s;
    QElapsedTimer seeding;
    seeding.start();
    for (int first = 0; first < total; first += 1000) {
        QJsonArray rows;
        for (int i = first; i < std::min(total, first + 1000); ++i) {
            const QDateTime at = QDateTime(QDate(2015, 1, 1), QTime(8, 0)).addSecs(qint64(i) * 3 * 3600);
            rows.append(QJsonObject{
                {u"user_id"_s, userId},
                {u"caption"_s, QString(u"#%1 "_s.arg(i) + words.left(20 + (i * 37) % (words.size() - 20)))},
                {u"image_url"_s, i % 5 == 0 ? QJsonValue(pictureUrl) : QJsonValue(QJsonValue::Null)},
                {u"created_at"_s, at.toString(u"yyyy-MM-ddTHH:mm:ss"_s)}});
        }
        serviceRequest("POST", u"/rest/v1/posts"_s, QJsonDocument(rows).toJson(QJsonDocument::Compact));
    }
    std::printf("seeded %d posts in %.1f s\n", total, double(seeding.elapsed()) / 1000);

    Timing timing;
    g_timing = &timing;
    QObject::connect(app.window(), &QQuickWindow::frameSwapped, app.window(), [&] {
        if (timing.delivered >= 0 && timing.painted < 0)
            timing.painted = timing.clock.nsecsElapsed();
    });

    std::vector<double> firstFrame, firstApply, insertApply, insertFrame;
    double feedMb = 0, scrolledMb = 0;
    int rows = 0;
    for (int run = 0; run < openings; ++run) {
        timing = {};
        timing.clock.start();
        Navigator::instance()->clearAndOpenNamed(u"/home"_s);
        auto *model = app.currentPage()->property("posts").value<LiveListModel *>();
        timeDeliveries(model);
        AppWindow::waitUntil([&] { return timing.painted >= 0; }, 60000);
        rows = model->count();
        firstFrame.push_back(double(timing.painted - timing.delivered) / 1e6);
        firstApply.push_back(double(timing.applied - timing.delivered) / 1e6);
        app.waitForSettled();
        QTest::qWait(500);
        feedMb = residentMb();

        // One new post, written as any staff member would.
        timing.delivered = timing.painted = -1;
        const QJsonValue post =
            QJsonObject{{u"user_id"_s, userId},
                        {u"caption"_s, u"Just in: run %1"_s.arg(run)},
                        {u"image_url"_s, QJsonValue::Null},
                        {u"created_at"_s, QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}};
        TestBackend::wait(client().from(u"posts"_s).insert(post));
        AppWindow::waitUntil([&] { return timing.painted >= 0; }, 30000);
        insertApply.push_back(double(timing.applied - timing.delivered) / 1e6);
        insertFrame.push_back(double(timing.painted - timing.delivered) / 1e6);

        // Reading down through the feed: cards and pictures are made only where the view is.
        if (run == 0) {
            QQuickItem *feed = app.find(u"feed"_s);
            for (int index = 0; index < model->count(); index += model->count() / 20) {
                QMetaObject::invokeMethod(feed, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 0));
                QTest::qWait(50);
            }
            QTest::qWait(500);
            scrolledMb = residentMb();
        }
    }

    std::printf("feed of %d posts, %d openings (median; goals in brackets)\n", rows, openings);
    std::printf("  first delivery -> first painted frame: %7.1f ms  [<= 200 ms]\n", median(firstFrame));
    std::printf("    of which converting and adding the rows: %7.1f ms\n", median(firstApply));
    std::printf("  one inserted post applied to the model: %7.2f ms  [<= 16 ms]\n", median(insertApply));
    std::printf("    delivered -> next painted frame:      %7.1f ms\n", median(insertFrame));
    std::printf(
        "  resident memory: %.0f MB at start, %.0f MB with the feed, %.0f MB after scrolling through it  "
        "[<= 120 MB]\n",
        baseMb, feedMb, scrolledMb);
    std::printf("SUMMARY|feed_scale|%d posts: first delivery → first painted frame|%.1f ms|≤ 200 ms||\n",
                rows, median(firstFrame));
    std::printf("SUMMARY|feed_scale|one inserted post applied to the model|%.2f ms|≤ 16 ms|"
                "delivered → next frame %.1f ms|\n",
                median(insertApply), median(insertFrame));
    std::printf("SUMMARY|feed_scale|resident memory after scrolling the feed|%.0f MB|≤ 120 MB|"
                "%.0f MB before the feed opened|\n",
                scrolledMb, baseMb);
    return 0;
}
