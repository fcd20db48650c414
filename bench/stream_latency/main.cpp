// Measures how long a committed change takes to reach a live stream's subscriber.
//
// A writer client adds inventory items one at a time; a reader client streams the table. For
// each change the time runs from the moment the writer sends its request until the stream emits
// the row, so it includes the write's own HTTP round trip: an upper bound for commit -> emit.
// Needs a backend whose data folder is given (for making the two accounts staff):
//   VELLMOOR_TEST_BACKEND_JSON=.../backend.json VELLMOOR_TEST_DATA_DIR=... VELLMOOR_BACKEND_BIN=...
//   stream_latency [changes]

#include "auth/auth.h"
#include "client.h"
#include "realtime/table_stream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QString makeStaff(Supabase::Client &client, const QString &tag)
{
    const QString email =
        u"bench-%1-%2@example.org"_s.arg(tag).arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QString password = u"bench password 1"_s;
    QCoro::waitFor(client.auth().signUp(email, password));
    QCoro::waitFor(client.auth().signInWithPassword(email, password));
    QProcess::execute(
        qEnvironmentVariable("VELLMOOR_BACKEND_BIN"),
        {u"user"_s, u"grant-staff"_s, email, u"--data"_s, qEnvironmentVariable("VELLMOOR_TEST_DATA_DIR")});
    return email;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p / 100.0 * double(values.size())));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int changes = argc > 1 ? std::atoi(argv[1]) : 1000;
    QFile file(qEnvironmentVariable("VELLMOOR_TEST_BACKEND_JSON"));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr,
                     "set VELLMOOR_TEST_BACKEND_JSON, VELLMOOR_TEST_DATA_DIR and VELLMOOR_BACKEND_BIN\n");
        return 2;
    }
    const QJsonObject backend = QJsonDocument::fromJson(file.readAll()).object();
    QTemporaryDir dir;
    qputenv("VELLMOOR_SESSION_STORE", "file");
    Supabase::ClientOptions readerOptions, writerOptions;
    readerOptions.sessionStoreDirectory = dir.path() + u"/reader"_s;
    writerOptions.sessionStoreDirectory = dir.path() + u"/writer"_s;
    const QUrl url(backend.value(u"api_url"_s).toString());
    const QString key = backend.value(u"anon_key"_s).toString();
    Supabase::Client reader(url, key, readerOptions), writer(url, key, writerOptions);
    makeStaff(reader, u"reader"_s);
    makeStaff(writer, u"writer"_s);

    QObject screen;
    auto *stream = reader.from(u"inventory"_s).stream({u"item_id"_s}).order(u"edited_at"_s).open(&screen);
    QCoro::waitFor(stream->ready());

    std::vector<double> latencies, writes;
    latencies.reserve(changes);
    writes.reserve(changes);
    QElapsedTimer clock;
    QString expected;
    bool arrived = false;
    QObject::connect(stream, &Supabase::TableStream::rowsChanged, &screen,
                     [&](const QList<QJsonObject> &rows, const Supabase::RowChange &change) {
                         if (change.kind == Supabase::RowChange::Inserted &&
                             rows.at(change.to).value(u"item_name"_s).toString() == expected) {
                             latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
                             arrived = true;
                         }
                     });

    for (int i = 0; i < changes; ++i) {
        expected = u"bench item %1"_s.arg(i);
        arrived = false;
        clock.start();
        QCoro::waitFor(writer.rpc(u"add_item"_s, {{u"p_item_name"_s, expected},
                                                  {u"p_quantity"_s, 1},
                                                  {u"p_item_image"_s, u"inventory/b.png"_s},
                                                  {u"p_edited_at"_s, QJsonValue()}}));
        writes.push_back(double(clock.nsecsElapsed()) / 1e6);
        QElapsedTimer patience;
        patience.start();
        while (!arrived && patience.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!arrived) {
            std::fprintf(stderr, "change %d never reached the stream\n", i);
            return 1;
        }
    }
    std::printf("stream latency over %d changes (write sent -> stream emitted), ms: p50 %.2f  p95 %.2f  p99 "
                "%.2f  max %.2f\n",
                changes, percentile(latencies, 50), percentile(latencies, 95), percentile(latencies, 99),
                *std::max_element(latencies.begin(), latencies.end()));
    std::printf(
        "the write's own round trip (sent -> answered), ms:            p50 %.2f  p95 %.2f  p99 %.2f\n",
        percentile(writes, 50), percentile(writes, 95), percentile(writes, 99));
    return 0;
}
