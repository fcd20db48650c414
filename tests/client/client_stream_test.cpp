// Live table streams against a real backend: first the whole list, then every change merged in
// order; nothing lost between subscription and fetch, nor across a lost connection.

#include "errors.h"
#include "realtime/realtime_socket.h"
#include "realtime/table_stream.h"
#include "test_backend.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Supabase::RowChange;
using TestBackend::wait;

namespace {

// In milliseconds, the time one change gets to travel from a write to the live list. First
// delivery and recovery after a lost connection take longer and are given 30000 where they are
// awaited.
constexpr int kTimeout = 10000;

// Keeps the order of `rows`, so comparing two results checks the order of the lists as well as
// their members.
QList<qint64> itemIds(const QList<QJsonObject> &rows)
{
    QList<qint64> ids;
    for (const auto &row : rows)
        ids.append(row.value(u"item_id"_s).toInteger());
    return ids;
}

// Counts exact matches instead of looking for one, so that a comparison with 1 fails on a lost row
// (0) and on a row merged in twice (2) alike.
int countNamed(const QList<QJsonObject> &rows, const QString &name)
{
    return int(std::count_if(rows.cbegin(), rows.cend(), [&](const QJsonObject &r) {
        return r.value(u"item_name"_s).toString() == name;
    }));
}

// Written as the service role, which keeps the edit time it gives: the functions the app calls
// date an item themselves, and the order this test needs comes from times of its own choosing.
QJsonObject writeItem(const QByteArray &method, const QString &pathAndQuery, const QJsonObject &columns)
{
    // A client of its own for each call, with a token that runs out an hour after it is signed, so
    // the sessions of the test's reader and writer are not touched.
    Supabase::Client service(TestBackend::info().apiUrl,
                             TestBackend::signToken({{u"role"_s, u"service_role"_s},
                                                     {u"exp"_s, QDateTime::currentSecsSinceEpoch() + 3600}}));
    Supabase::HttpRequest request;
    request.method = method;
    request.url = service.serviceUrl(u"/rest/v1/"_s + pathAndQuery);
    request.body = QJsonDocument(columns).toJson(QJsonDocument::Compact);
    request.isWrite = true;
    request.setHeader("Content-Type", "application/json");
    // Makes the server answer with the rows it wrote. Without it the body would be empty and the
    // check on one row below would throw even after a good write.
    request.setHeader("Prefer", "return=representation");
    const Supabase::HttpResponse response = wait(service.send(request));
    // A body that is no JSON array, such as an error object, becomes an empty array here and fails
    // the size check. The same check catches a PATCH whose filter matched no row, which the status
    // alone would not show.
    const QJsonArray rows = QJsonDocument::fromJson(response.body).array();
    if (response.status >= 300 || rows.size() != 1)
        throw std::runtime_error("writing an item failed: " + response.body.toStdString());
    return rows.first().toObject();
}

// Stops the fixture's backend and starts it again on the same data folder and port.
void restartBackend()
{
    const TestBackend::Info backend = TestBackend::info();
    // The parent of the data folder: for /tmp/run/data this is /tmp/run, where backend.pid and
    // backend.log lie.
    const QString root = QFileInfo(backend.dataDir).absolutePath();
    QFile pidFile(root + u"/backend.pid"_s);
    QVERIFY(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pidFile.readAll().trimmed().toInt();
    pidFile.close();
    // Text that is no number reads as 0. This check has to come before the kill, since a pid of 0
    // or below would signal a whole process group, for 0 the one this test runs in.
    QVERIFY(pid > 0);
    ::kill(pid, SIGTERM);
    // Signal 0 delivers nothing and only asks whether the process exists. The old process must be
    // gone before the new one starts, because both use the same port and data folder.
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 30000);

    QProcess process;
    process.setProgram(backend.backendBin);
    // The port is the one in use before, so clients that already exist find the new process under
    // the URL they hold.
    process.setArguments({u"serve"_s, u"--data"_s, backend.dataDir, u"--port"_s,
                          QString::number(backend.apiUrl.port()), u"--unsafe-fast"_s, u"--header-timeout"_s,
                          u"2"_s, u"--refresh-reuse-interval"_s, u"2"_s, u"--migrations"_s,
                          QStringLiteral(VELLMOOR_MIGRATIONS_DIR), u"--seed"_s,
                          QStringLiteral(VELLMOOR_SEED_FILE)});
    // Raised as the fixture raises them: the suites after this one sign in faster than people do.
    process.setArguments(process.arguments() + QStringList{u"--rate-limit-token"_s, u"1000000"_s,
                                                           u"--rate-limit-account"_s, u"1000000"_s,
                                                           u"--rate-limit-burst"_s, u"1000000"_s});
    // Appends, so what the old process logged stays in front of the new one's output.
    process.setStandardOutputFile(root + u"/backend.log"_s, QIODevice::Append);
    process.setStandardErrorFile(root + u"/backend.log"_s, QIODevice::Append);
    qint64 newPid = 0;
    // Started detached, as the destructor of `process` at the end of this function would otherwise
    // kill the backend it has just started.
    QVERIFY(process.startDetached(&newPid));
    // The file must name the running process again: the next reader of it, a second call of this
    // function included, signals the pid found there.
    QVERIFY(pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    pidFile.write(QByteArray::number(newPid) + '\n');
    pidFile.close();
}

} // namespace

// The reader holds the stream under test, while changes come from elsewhere, either from the
// service role through writeItem() or from the writer's own session, so they reach the list only
// by way of the backend. Qt Test runs the slots in the order declared here, and the data row that
// restarts the backend comes last.
class ClientStreamTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void firstDeliveryThenChangesMergedInOrder();
    void changeBetweenSubscribeAndFetchIsKept();
    void resumesAfterLostConnection_data();
    void resumesAfterLostConnection();

private:
    QJsonObject addItem(const QString &name, const QString &editedAt);

    // Declared before the clients and therefore destroyed after them, so their folders exist for
    // as long as they do.
    QTemporaryDir m_dir;
    std::unique_ptr<Supabase::Client> m_reader, m_writer;
};

void ClientStreamTest::initTestCase()
{
    // A skip in initTestCase() skips the other tests of the class too, so they may rely on both
    // clients being set.
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    Supabase::ClientOptions options;
    // Short delays, so that several attempts to reconnect fit into the 30 seconds the test of a
    // lost connection waits.
    options.reconnectDelays = {200ms, 500ms, 1000ms};
    m_reader = TestBackend::makeClient(m_dir.path() + u"/reader"_s, options);
    m_writer = TestBackend::makeClient(m_dir.path() + u"/writer"_s, options);
    for (auto *client : {m_reader.get(), m_writer.get()}) {
        const QString email = TestBackend::uniqueEmail(u"stream"_s);
        TestBackend::signUpAndIn(*client, email);
        // Comes after the sign-up, since the command finds the account by its email.
        TestBackend::admin({u"user"_s, u"grant-staff"_s, email});
    }
}

QJsonObject ClientStreamTest::addItem(const QString &name, const QString &editedAt)
{
    // Only the name and the edit time matter to the tests, the other columns are filler. The
    // returned row carries the item_id the database gave it.
    return writeItem("POST", u"inventory"_s,
                     {{u"item_name"_s, name},
                      {u"quantity_available"_s, 5},
                      {u"item_image"_s, u"inventory/x.png"_s},
                      {u"ename"_s, u"Stream Test"_s},
                      {u"edited_at"_s, editedAt}});
}

// Each step makes one write and waits for `changes` to grow by one before the next, so entry 0 is
// the reset, 1 and 2 are the inserts and 3 is the move. A surplus change would shift the count and
// fail a later comparison.
void ClientStreamTest::firstDeliveryThenChangesMergedInOrder()
{
    // Times no earlier run of this test used, so the expected places hold on a reused backend too.
    const qint64 run = QDateTime::currentSecsSinceEpoch();
    // Shifts the start of `year` by the run's clock. With run = 1750000123 the rest is 50000123
    // seconds, so at(2020, true) gives 2021-08-01T16:55:23, the final Z chopped off. The shift
    // stays below 3.2 years, so times based on 3000 never reach those based on 3100. Forward, a
    // later run lands above an earlier one; backward, below it.
    const auto at = [run](int year, bool forward) {
        const QDateTime base(QDate(year, 1, 1), QTime(0, 0), Qt::UTC);
        return base.addSecs(forward ? run % 100000000 : -(run % 100000000)).toString(Qt::ISODate).chopped(1);
    };
    // Added before the stream opens, so it belongs to the first delivery and does not count as a
    // change.
    const QJsonObject older = addItem(u"Chalice"_s, at(2020, true));

    QObject screen;
    auto *stream = m_reader->from(u"inventory"_s).stream({u"item_id"_s}).order(u"edited_at"_s).open(&screen);
    QList<RowChange> changes;
    connect(stream, &Supabase::TableStream::rowsChanged, this,
            [&](const QList<QJsonObject> &, const RowChange &change) { changes.append(change); });
    QTRY_VERIFY_WITH_TIMEOUT(stream->delivered(), 30000);

    // First delivery: the whole list, as the database orders it.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).kind, RowChange::Reset);
    // Names item_id as the second order, because rows with equal edit times would otherwise come
    // back in no fixed order and could differ from the stream's, which has item_id as its key.
    const QJsonArray fetched =
        wait(m_reader->from(u"inventory"_s).select().order(u"edited_at"_s).order(u"item_id"_s).execute());
    QList<QJsonObject> fetchedRows;
    for (const auto &row : fetched)
        fetchedRows.append(row.toObject());
    QCOMPARE(itemIds(stream->rows()), itemIds(fetchedRows));

    // A newer item goes on top; an older one at its place further down.
    const QJsonObject newest = addItem(u"Censer"_s, at(3000, true));
    // The place is taken from the change itself and not expected to be 0, as items that an earlier
    // run moved to 3100 may still lie above this one.
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 2, kTimeout);
    QCOMPARE(changes.at(1).kind, RowChange::Inserted);
    QCOMPARE(stream->rows().at(changes.at(1).to).value(u"item_id"_s).toInteger(),
             newest.value(u"item_id"_s).toInteger());

    const QJsonObject oldest = addItem(u"Bell"_s, at(1900, false));
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 3, kTimeout);
    QCOMPARE(changes.at(2).kind, RowChange::Inserted);
    QVERIFY(changes.at(2).to > changes.at(1).to);
    QCOMPARE(stream->rows().at(changes.at(2).to).value(u"item_id"_s).toInteger(),
             oldest.value(u"item_id"_s).toInteger());

    // An edit with a newer time moves the older item to the top, with its new quantity.
    const int before = int(itemIds(stream->rows()).indexOf(older.value(u"item_id"_s).toInteger()));
    writeItem("PATCH", u"inventory?item_id=eq.%1"_s.arg(older.value(u"item_id"_s).toInteger()),
              {{u"quantity_available"_s, 9}, {u"edited_at"_s, at(3100, true)}});
    QTRY_COMPARE_WITH_TIMEOUT(changes.size(), 4, kTimeout);
    QCOMPARE(changes.at(3).kind, RowChange::Moved);
    QCOMPARE(changes.at(3).from, before);
    QVERIFY(changes.at(3).to < before);
    QCOMPARE(stream->rows().at(changes.at(3).to).value(u"quantity_available"_s).toInteger(), 9);

    // The merged list equals a fresh fetch.
    const QJsonArray again =
        wait(m_reader->from(u"inventory"_s).select().order(u"edited_at"_s).order(u"item_id"_s).execute());
    // Compared first, since at(i) in the loop needs both lists to be equally long. The loop then
    // compares whole rows, so a value that arrives in another form through a change than through a
    // fetch fails as well.
    QCOMPARE(stream->rows().size(), again.size());
    for (qsizetype i = 0; i < again.size(); ++i)
        QCOMPARE(stream->rows().at(i), again.at(i).toObject());
}

// A write committed before the fetch arrives in the first delivery, one committed after it arrives
// as a change, and one seen by both has to be merged into a single row by its item_id.
void ClientStreamTest::changeBetweenSubscribeAndFetchIsKept()
{
    // The write starts the moment the channel is live, racing the stream's own fetch: whichever
    // commits first, the row must end up in the list exactly once.
    for (int round = 0; round < 4; ++round) {
        // The random part keeps rows left by earlier runs out of the count.
        const QString name = u"Race %1 %2"_s.arg(round).arg(QRandomGenerator::global()->generate(), 0, 16);
        QObject screen;
        auto *stream =
            m_reader->from(u"inventory"_s).stream({u"item_id"_s}).order(u"edited_at"_s).open(&screen);
        // Holds the running write until it is awaited below, and also marks it as started:
        // `subscribed` may come again after a reconnect, and a second write would make the count
        // 2.
        std::optional<QCoro::Task<QJsonValue>> write;
        connect(stream, &Supabase::TableStream::subscribed, this, [&] {
            if (!write)
                write = m_writer->rpc(u"add_item"_s, {{u"p_item_name"_s, name},
                                                      {u"p_quantity"_s, 1},
                                                      {u"p_item_image"_s, u"inventory/r.png"_s},
                                                      {u"p_edited_at"_s, QJsonValue()}});
        });
        QTRY_VERIFY_WITH_TIMEOUT(stream->delivered(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(countNamed(stream->rows(), name), 1, kTimeout);
        // Guards the dereference below, which is undefined on an empty optional.
        QVERIFY(write.has_value());
        wait(std::move(*write));
        // Counted again with the write finished, to catch a second copy that came in after the
        // first count was met.
        QCOMPARE(countNamed(stream->rows(), name), 1);
    }
}

void ClientStreamTest::resumesAfterLostConnection_data()
{
    QTest::addColumn<bool>("restartServer");
    QTest::newRow("connection dropped") << false;
    // The new process knows nothing of the old one's connections, so this row needs the channel to
    // be joined anew as well as the socket reopened.
    QTest::newRow("backend restarted on the same data") << true;
}

void ClientStreamTest::resumesAfterLostConnection()
{
    QFETCH(bool, restartServer);
    QObject screen;
    auto *stream = m_reader->from(u"inventory"_s).stream({u"item_id"_s}).order(u"edited_at"_s).open(&screen);
    QList<QString> errors;
    connect(stream, &Supabase::TableStream::error, this,
            [&](const QString &message) { errors.append(message); });
    // The first list must be in before the connection is lost. Otherwise the missed item could
    // arrive with it and prove nothing about resuming.
    QTRY_VERIFY_WITH_TIMEOUT(stream->delivered(), 30000);

    const QString name = u"Missed %1 %2"_s.arg(restartServer ? u"restart"_s : u"drop"_s)
                             .arg(QRandomGenerator::global()->generate(), 0, 16);
    if (restartServer) {
        restartBackend();
        // Wait for the API; the reader's socket is meanwhile retrying on its own.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The macro evaluates this lambda again and again until it returns true. An
                // exception from a backend not yet up must become false here, or it would end the
                // test at the first attempt.
                try {
                    wait(m_writer->from(u"posts"_s).select().limit(1).execute());
                    return true;
                } catch (const std::exception &) {
                    return false;
                }
            }(),
            120000);
    } else {
        m_reader->realtime().dropConnection();
    }
    // Written over HTTP while the reader's socket may still be down, so the row has to be made up
    // for after the reconnect. The far date only places it in the list; the checks go by name.
    const QJsonObject missed =
        addItem(name, QDateTime::currentDateTimeUtc().addYears(400).toString(Qt::ISODate).chopped(1));

    QTRY_COMPARE_WITH_TIMEOUT(countNamed(stream->rows(), name), 1, 30000);
    // Later changes keep arriving on the resumed channel.
    const QJsonObject after = addItem(
        name + u" after"_s, QDateTime::currentDateTimeUtc().addYears(500).toString(Qt::ISODate).chopped(1));
    QTRY_COMPARE_WITH_TIMEOUT(countNamed(stream->rows(), name + u" after"_s), 1, kTimeout);
    // Checked once more after a later change has arrived, in case resuming delivered the missed
    // item twice. The later item does not count here, as countNamed() compares whole names.
    QCOMPARE(countNamed(stream->rows(), name), 1);
    Q_UNUSED(missed);
    Q_UNUSED(after);
}

// Gives the test an event loop without a display. The moc include below is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ClientStreamTest)
#include "client_stream_test.moc"
