// Measures how long a change committed by one client takes to reach another client's screen: the
// app's live inventory list (the model the inventory screen shows) having applied it.
//
// A writer client adds inventory items one at a time; a reader client's live list follows the
// table. For each change two times are taken, both ending when the list's model has inserted the
// row:
//   - from the writer's reply (the commit has happened by then): the headline figure;
//   - from the writer sending its request: an upper bound that includes the write's round trip.
// Both clients share this thread's event loop, so when the reply and the change arrive together
// the order they are handled in is arbitrary; a change handled first counts as 0.
// Needs a backend whose data folder is given (for making the two accounts staff):
//   VELLMOOR_TEST_BACKEND_JSON=.../backend.json VELLMOOR_TEST_DATA_DIR=... VELLMOOR_BACKEND_BIN=...
//   stream_latency [changes]

#include "client.h"
#include "item.h"
#include "live_list_model.h"
#include "test_backend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// A signed-in staff member on a client of its own.
std::unique_ptr<Supabase::Client> staffClient(const QString &storeDir, const QString &tag)
{
    auto client = TestBackend::makeClient(storeDir);
    const QString email = TestBackend::uniqueEmail(u"bench-"_s + tag);
    TestBackend::signUpAndIn(*client, email);
    TestBackend::admin({u"user"_s, u"grant-staff"_s, email});
    return client;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    if (TestBackend::info().apiUrl.isEmpty()) {
        std::fprintf(stderr,
                     "set VELLMOOR_TEST_BACKEND_JSON, VELLMOOR_TEST_DATA_DIR and VELLMOOR_BACKEND_BIN\n");
        return 2;
    }
    QTemporaryDir dir;
    qputenv("VELLMOOR_SESSION_STORE", "file");
    const auto reader = staffClient(dir.path() + u"/reader"_s, u"reader"_s);
    const auto writer = staffClient(dir.path() + u"/writer"_s, u"writer"_s);

    LiveList<Item> items;
    Supabase::StreamQuery query = reader->from(u"inventory"_s).stream({u"item_id"_s});
    query.order(u"edited_at"_s);
    TestBackend::wait(items.subscribe(query));

    std::vector<double> fromCommit, fromSend, writes;
    QElapsedTimer clock;
    QString expected;
    qint64 applied = -1;
    QObject::connect(&items, &QAbstractItemModel::rowsInserted, &items, [&](const QModelIndex &, int first) {
        if (items.records().at(first).itemName == expected)
            applied = clock.nsecsElapsed();
    });

    for (int i = 0; i < changes; ++i) {
        expected = u"bench item %1"_s.arg(i);
        applied = -1;
        clock.start();
        TestBackend::wait(writer->rpc(u"add_item"_s, {{u"p_item_name"_s, expected},
                                                      {u"p_quantity"_s, 1},
                                                      {u"p_item_image"_s, u"inventory/b.png"_s},
                                                      {u"p_edited_at"_s, QJsonValue()}}));
        const qint64 answered = clock.nsecsElapsed();
        QElapsedTimer patience;
        patience.start();
        while (applied < 0 && patience.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (applied < 0) {
            std::fprintf(stderr, "change %d never reached the live list\n", i);
            return 1;
        }
        writes.push_back(double(answered) / 1e6);
        fromSend.push_back(double(applied) / 1e6);
        fromCommit.push_back(double(std::max<qint64>(0, applied - answered)) / 1e6);
    }
    const auto line = [&](const char *what, const std::vector<double> &values) {
        std::printf("  %-44s p50 %6.2f  p95 %6.2f  p99 %6.2f  max %6.2f\n", what, percentile(values, 50),
                    percentile(values, 95), percentile(values, 99),
                    *std::max_element(values.begin(), values.end()));
    };
    std::printf("change -> live list applied, 1 subscriber, %d changes, ms:\n", changes);
    line("commit answered -> model updated", fromCommit);
    line("write sent -> model updated (upper bound)", fromSend);
    line("the write's own round trip", writes);
    std::printf("SUMMARY|stream_latency|change → app's live list updated, 1 subscriber, p95|%.2f ms|≤ 5 ms|"
                "write sent → updated: %.2f ms|\n",
                percentile(fromCommit, 95), percentile(fromSend, 95));
    return 0;
}
