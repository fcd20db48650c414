// The client's parts that need no server: JSON number kinds, URL encoding, live-list merging,
// the session file, PKCE.

#include "auth/file_session_store.h"
#include "auth/pkce.h"
#include "errors.h"
#include "postgrest/query_encoding.h"
#include "realtime/row_set.h"
#include "storage/storage_bucket.h"

#include "json/json.h"
#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;
using Supabase::RowChange;

namespace {

// The times used here share one fixed ISO form, so comparing them as text is the same as comparing
// them as times. `caption` is in neither key nor order, which lets two rows differ without
// changing place.
QJsonObject row(qint64 id, const QString &createdAt, const QString &caption = u"c"_s)
{
    return {{u"id"_s, id}, {u"created_at"_s, createdAt}, {u"caption"_s, caption}};
}

// Keeps the order of the list, so one comparison covers both membership and order.
QList<qint64> ids(const QList<QJsonObject> &rows)
{
    QList<qint64> out;
    for (const auto &r : rows)
        out.append(r.value(u"id"_s).toInteger());
    return out;
}

} // namespace

// Calls the client's building blocks directly, mostly one table of cases per function: _data fills
// the rows and the slot of the same name checks each. No test depends on another, as every one
// builds the objects and temporary folders it uses.
class ClientUnitsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void realNumbers_data();
    void realNumbers();
    void malformedJsonThrows();
    void serializeDropsNotes();

    void queryComponents_data();
    void queryComponents();
    void pathSegmentsRefuseTraversal_data();
    void pathSegmentsRefuseTraversal();
    void contentTypes_data();
    void contentTypes();

    void rowSetChanges_data();
    void rowSetChanges();
    void rowSetKeepsOrderUnderManyChanges();

    void fileStoreIsOwnerOnly();
    void fileStoreRefusesKeysThatAreNoPlainName_data();
    void fileStoreRefusesKeysThatAreNoPlainName();
    void pkceChallenge();
};

// `real` is about how a number was written, not about its value: 1500.00 and 1500 both read as
// 1500.0, yet only the first is real. `value` is compared only where "v" is a number.
void ClientUnitsTest::realNumbers_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("real");
    QTest::addColumn<double>("value");

    QTest::newRow("numeric with zero cents") << R"({"v":1500.00})"_ba << true << 1500.0;
    QTest::newRow("numeric with cents") << R"({"v":1500.25})"_ba << true << 1500.25;
    QTest::newRow("exponent") << R"({"v":1.5e3})"_ba << true << 1500.0;
    QTest::newRow("negative real") << R"({"v":-2.0})"_ba << true << -2.0;
    QTest::newRow("integer") << R"({"v":1500})"_ba << false << 1500.0;
    QTest::newRow("negative integer") << R"({"v":-7})"_ba << false << -7.0;
    // The quotes make it a string, so it is not real however much it looks like one. The 0.0 is a
    // filler that is never compared.
    QTest::newRow("number-like string") << R"({"v":"1500.00"})"_ba << false << 0.0;
    // The value of "s" contains an escaped quote. A scan that took it for the end of the string
    // would see 1.0 as a number and attach it to the wrong place.
    QTest::newRow("string holding digits before a real") << R"({"s":"a\"1.0","v":2.0})"_ba << true << 2.0;
    // A real inside a nested object must not disturb what is known about the outer "v".
    QTest::newRow("nested object") << R"({"v":3.0,"o":{"w":4.0}})"_ba << true << 3.0;
}

void ClientUnitsTest::realNumbers()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, real);
    QFETCH(double, value);
    const QJsonObject object = Supabase::Json::parse(json).toObject();
    QCOMPARE(Supabase::Json::isReal(object, u"v"_s), real);
    if (object.value(u"v"_s).isDouble())
        QCOMPARE(object.value(u"v"_s).toDouble(), value);
}

void ClientUnitsTest::malformedJsonThrows()
{
    // JSON cut off in the middle has to throw and not give a partial value.
    QVERIFY_THROWS_EXCEPTION(Supabase::BadResponse, Supabase::Json::parse("{\"a\":"));
    QVERIFY_THROWS_EXCEPTION(Supabase::BadResponse, Supabase::Json::parse("<html>bad gateway</html>"));
    // A bare number is a complete answer here, so parsing cannot insist on an object or array at
    // the top.
    QCOMPARE(Supabase::Json::parse("42").toInteger(), 42); // rpc scalars
    // The text null is a valid value. It must not be confused with a failure, which throws.
    QVERIFY(Supabase::Json::parse("null").isNull());
}

// Whatever parse() keeps to tell reals from integers must not show up in the output, at the top
// level or in nested objects. The spelling is not restored either: 1500.00 goes out as 1500.
void ClientUnitsTest::serializeDropsNotes()
{
    const QJsonValue parsed = Supabase::Json::parse(R"([{"amount":1500.00,"nested":{"x":1.0}}])");
    QCOMPARE(Supabase::Json::serialize(parsed), R"([{"amount":1500,"nested":{"x":1}}])"_ba);
}

void ClientUnitsTest::queryComponents_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("form");

    QTest::newRow("star") << u"*"_s << u"*"_s;
    QTest::newRow("column list") << u"full_name,stipends"_s << u"full_name%2Cstipends"_s;
    QTest::newRow("eq uuid") << u"eq.8f14e45f-ceea-467f-a0e6-7b3e5f0c2f4d"_s
                             << u"eq.8f14e45f-ceea-467f-a0e6-7b3e5f0c2f4d"_s;
    // Unescaped, the & would end the value and role=admin would be read as a second parameter.
    QTest::newRow("ampersand cannot add a parameter") << u"eq.a&role=admin"_s << u"eq.a%26role%3Dadmin"_s;
    // A space is written as +, so a real plus has to become %2B, or it would be read back as a
    // space.
    QTest::newRow("space and plus") << u"eq.a b+c"_s << u"eq.a+b%2Bc"_s;
    // The percent sign itself is encoded too, as %25; otherwise it could be taken for the start of
    // an escape.
    QTest::newRow("hash and percent") << u"eq.#1%"_s << u"eq.%231%25"_s;
    // Encoded from UTF-8, where é takes two bytes, C3 and A9.
    QTest::newRow("non-ascii") << u"eq.é"_s << u"eq.%C3%A9"_s;
}

void ClientUnitsTest::queryComponents()
{
    QFETCH(QString, text);
    QFETCH(QString, form);
    QCOMPARE(Supabase::QueryEncoding::formComponent(text), form);
}

// Slashes separate segments and stay as they are; each segment between them is encoded or refused.
void ClientUnitsTest::pathSegmentsRefuseTraversal_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("encoded"); // empty: refused

    QTest::newRow("plain") << u"uid/photo.png"_s << u"uid/photo.png"_s;
    QTest::newRow("query in a name") << u"a?x=1.png"_s << u"a%3Fx%3D1.png"_s;
    // The percent sign is encoded once more, so decoding the path once gives back the text
    // a%2F..%2Fb and no new slash or dot-dot segment.
    QTest::newRow("encoded slash stays text") << u"a%2F..%2Fb"_s << u"a%252F..%252Fb"_s;
    QTest::newRow("dot dot") << u"../secrets"_s << QString();
    QTest::newRow("dot") << u"a/./b"_s << QString();
    QTest::newRow("empty segment") << u"a//b"_s << QString();
}

void ClientUnitsTest::pathSegmentsRefuseTraversal()
{
    QFETCH(QString, path);
    QFETCH(QString, encoded);
    // An empty expectation means that the path must be refused with an exception, not that it
    // encodes to nothing.
    if (encoded.isEmpty())
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, Supabase::QueryEncoding::objectPath(path));
    else
        QCOMPARE(Supabase::QueryEncoding::objectPath(path), encoded);
}

// The type comes from the extension alone, in upper or lower case. An unknown or missing extension
// falls back to the general binary type.
void ClientUnitsTest::contentTypes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");

    QTest::newRow("png") << u"u/1.png"_s << u"image/png"_s;
    QTest::newRow("jpeg upper case") << u"u/1.JPG"_s << u"image/jpeg"_s;
    QTest::newRow("unknown") << u"u/1.zzqq"_s << u"application/octet-stream"_s;
    QTest::newRow("none") << u"u/noextension"_s << u"application/octet-stream"_s;
}

void ClientUnitsTest::contentTypes()
{
    QFETCH(QString, path);
    QFETCH(QString, type);
    QCOMPARE(Supabase::StorageBucket::contentTypeFor(path), type);
}

// `change` holds the kind, the place before and the place after, with -1 where there is none: an
// insert has no place before, a removal none after.
void ClientUnitsTest::rowSetChanges_data()
{
    // Start: ids 3,2,1 with created_at 03,02,01 (newest first).
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonObject>("record");
    QTest::addColumn<QJsonObject>("oldRecord");
    QTest::addColumn<RowChange>("change");
    QTest::addColumn<QList<qint64>>("order");

    const QJsonObject none;
    QTest::newRow("insert newest") << u"INSERT"_s << row(4, u"2025-01-04T00:00:00"_s) << none
                                   << RowChange{RowChange::Inserted, -1, 0} << QList<qint64>{4, 3, 2, 1};
    QTest::newRow("insert oldest") << u"INSERT"_s << row(0, u"2024-12-31T00:00:00"_s) << none
                                   << RowChange{RowChange::Inserted, -1, 3} << QList<qint64>{3, 2, 1, 0};
    // Noon on the 2nd is later than row 2 and earlier than row 3, so the row goes to place 1.
    QTest::newRow("insert between") << u"INSERT"_s << row(9, u"2025-01-02T12:00:00"_s) << none
                                    << RowChange{RowChange::Inserted, -1, 1} << QList<qint64>{3, 9, 2, 1};
    // Row 5 has the same time as row 2. The higher key goes first, which keeps the order definite
    // when times are equal.
    QTest::newRow("same time: higher key first")
        << u"INSERT"_s << row(5, u"2025-01-02T00:00:00"_s) << none << RowChange{RowChange::Inserted, -1, 1}
        << QList<qint64>{3, 5, 2, 1};
    QTest::newRow("update in place") << u"UPDATE"_s << row(2, u"2025-01-02T00:00:00"_s, u"new"_s)
                                     << row(2, u"2025-01-02T00:00:00"_s)
                                     << RowChange{RowChange::Updated, 1, 1} << QList<qint64>{3, 2, 1};
    // `from` is the place in the old list and `to` the place in the new one: row 1 was last at 2
    // and is now first at 0.
    QTest::newRow("update moves to top")
        << u"UPDATE"_s << row(1, u"2025-01-09T00:00:00"_s) << row(1, u"2025-01-01T00:00:00"_s)
        << RowChange{RowChange::Moved, 2, 0} << QList<qint64>{1, 3, 2};
    QTest::newRow("update of an unknown row inserts")
        << u"UPDATE"_s << row(7, u"2025-01-01T12:00:00"_s) << none << RowChange{RowChange::Inserted, -1, 2}
        << QList<qint64>{3, 2, 7, 1};
    // The same row can arrive both by fetch and as an insert, so a known key has to update the row
    // in place instead of adding a second one.
    QTest::newRow("insert of a known row updates")
        << u"INSERT"_s << row(3, u"2025-01-03T00:00:00"_s, u"x"_s) << none
        << RowChange{RowChange::Updated, 0, 0} << QList<qint64>{3, 2, 1};
    // Nothing differs from the row already held, so the result is a default RowChange, the same as
    // for deleting an unknown row.
    QTest::newRow("the same row again")
        << u"UPDATE"_s << row(2, u"2025-01-02T00:00:00"_s) << none << RowChange{} << QList<qint64>{3, 2, 1};
    // The old record holds nothing but the key, so the row must be found without its created_at.
    QTest::newRow("delete by key only") << u"DELETE"_s << none << QJsonObject{{u"id"_s, 2}}
                                        << RowChange{RowChange::Removed, 1, -1} << QList<qint64>{3, 1};
    QTest::newRow("delete of an unknown row")
        << u"DELETE"_s << none << QJsonObject{{u"id"_s, 42}} << RowChange{} << QList<qint64>{3, 2, 1};
    // The row is looked up by the key in the old record, 3, and then carries the new key, 8.
    // Searching for 8 alone would find nothing and leave row 3 behind as a duplicate.
    QTest::newRow("key changed") << u"UPDATE"_s << row(8, u"2025-01-03T00:00:00"_s)
                                 << row(3, u"2025-01-03T00:00:00"_s) << RowChange{RowChange::Updated, 0, 0}
                                 << QList<qint64>{8, 2, 1};
    // PostgreSQL puts nulls first in a descending order, and the merged list has to agree with the
    // fetched one.
    QTest::newRow("null sorts first when descending")
        << u"INSERT"_s << QJsonObject{{u"id"_s, 6}, {u"created_at"_s, QJsonValue()}} << none
        << RowChange{RowChange::Inserted, -1, 0} << QList<qint64>{6, 3, 2, 1};
}

void ClientUnitsTest::rowSetChanges()
{
    QFETCH(QString, type);
    QFETCH(QJsonObject, record);
    QFETCH(QJsonObject, oldRecord);
    QFETCH(RowChange, change);
    QFETCH(QList<qint64>, order);

    // Key columns, the column to order by, and false for newest first.
    Supabase::RowSet rows({u"id"_s}, u"created_at"_s, false);
    // Given in no order: the set sorts them.
    rows.reset({row(1, u"2025-01-01T00:00:00"_s), row(3, u"2025-01-03T00:00:00"_s),
                row(2, u"2025-01-02T00:00:00"_s)});
    QCOMPARE(ids(rows.rows()), (QList<qint64>{3, 2, 1}));

    // A deletion has only an old record to go by; inserts and updates both go through upsert(),
    // which finds out by the key which of them it is.
    const RowChange got = type == u"DELETE"_s ? rows.remove(oldRecord) : rows.upsert(record, oldRecord);
    QCOMPARE(got.kind, change.kind);
    QCOMPARE(got.from, change.from);
    QCOMPARE(got.to, change.to);
    QCOMPARE(ids(rows.rows()), order);
}

void ClientUnitsTest::rowSetKeepsOrderUnderManyChanges()
{
    // Random inserts, moves and deletes against a plain sorted model of the same rows.
    Supabase::RowSet rows({u"id"_s}, u"created_at"_s, false);
    rows.reset({});
    QMap<qint64, QString> model; // id -> created_at
    // A fixed seed gives the same steps in each run, so a failure can be repeated.
    QRandomGenerator random(7);
    for (int step = 0; step < 3000; ++step) {
        // Only 200 ids for 3000 steps, so most steps meet an id seen before and exercise moves and
        // removals as well as inserts.
        const qint64 id = random.bounded(200);
        // Only 60 different times, padded to two digits (7 becomes 07) so that they sort as text.
        // With more rows than times, many are equal and the key has to decide.
        const QString at = u"2025-01-01T00:%1:00"_s.arg(random.bounded(60), 2, 10, QLatin1Char('0'));
        // About one step in four deletes. The id may not be there, which has to leave both sides
        // unchanged.
        if (random.bounded(4) == 0) {
            rows.remove({{u"id"_s, id}});
            model.remove(id);
        } else {
            rows.upsert(row(id, at));
            model.insert(id, at);
        }
    }
    QList<QPair<QString, qint64>> expected;
    for (auto it = model.cbegin(); it != model.cend(); ++it)
        expected.append({it.value(), it.key()});
    // Sorts pairs of time and id from high to low, so at equal times the higher id comes first, 12
    // before 5. This is the same rule the set follows.
    std::sort(expected.begin(), expected.end(), std::greater<>());
    QList<qint64> expectedIds;
    for (const auto &e : expected)
        expectedIds.append(e.second);
    QCOMPARE(ids(rows.rows()), expectedIds);
}

void ClientUnitsTest::fileStoreIsOwnerOnly()
{
    QTemporaryDir dir;
    // The folder does not exist yet, so the first write has to create it.
    Supabase::FileSessionStore store(dir.path() + u"/store"_s);
    QCoro::waitFor(store.write(u"sb-127-auth-token"_s, u"{\"refresh_token\":\"r1\"}"_s));
    QCoro::waitFor(store.write(u"sb-127-auth-token"_s, u"{\"refresh_token\":\"r2\"}"_s)); // replaces
    const QString path = store.pathFor(u"sb-127-auth-token"_s);
    // Qt reports the rights of the current user beside those of the owner, so these bits are
    // masked out. What is left must be exactly read and write for the owner; any right for group
    // or others fails the comparison.
    QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(QCoro::waitFor(store.read(u"sb-127-auth-token"_s)).value(), u"{\"refresh_token\":\"r2\"}"_s);
    QCoro::waitFor(store.remove(u"sb-127-auth-token"_s));
    // A key that is not there reads as an empty optional and does not throw.
    QVERIFY(!QCoro::waitFor(store.read(u"sb-127-auth-token"_s)).has_value());
}

// A key becomes a file name in the store's folder, so one that leads elsewhere, starts with a dot
// or is empty has to be refused.
void ClientUnitsTest::fileStoreRefusesKeysThatAreNoPlainName_data()
{
    QTest::addColumn<QString>("key");
    QTest::newRow("parent") << u"../x"_s;
    QTest::newRow("absolute") << u"/etc/passwd"_s;
    QTest::newRow("hidden") << u".bashrc"_s;
    QTest::newRow("empty") << QString();
}

void ClientUnitsTest::fileStoreRefusesKeysThatAreNoPlainName()
{
    QFETCH(QString, key);
    QTemporaryDir dir;
    Supabase::FileSessionStore store(dir.path());
    // pathFor() itself throws, so no path to such a key is ever handed out.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store.pathFor(key));
}

void ClientUnitsTest::pkceChallenge()
{
    // Expected value from Python's hashlib and base64.urlsafe_b64encode, '=' stripped.
    QCOMPARE(Supabase::Pkce::challenge(u"dBjftJeZ4CVP-mJ0kzheHR4Y0K9bqTbt8O0M8mrb1s"_s),
             u"n36YnuxJNOSObBrSB1aJzqb2vdE_GHFjFwHsgCNaeuc"_s);
    const QString verifier = Supabase::Pkce::makeVerifier();
    // PKCE allows verifiers of 43 to 128 characters, and 64 lies within that range.
    QCOMPARE(verifier.size(), 64);
    // Two calls must differ, as a verifier has to be fresh for each sign-in.
    QVERIFY(verifier != Supabase::Pkce::makeVerifier());
}

QTEST_GUILESS_MAIN(ClientUnitsTest)
#include "client_units_test.moc"
