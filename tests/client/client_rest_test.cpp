// PostgREST through the client against a real backend: each operation the app uses, and how
// each kind of refusal reaches the caller.

#include "errors.h"
#include "test_backend.h"

#include "json/json.h"
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using namespace Qt::StringLiterals;
using TestBackend::wait;

class ClientRestTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void refusals_data();
    void refusals();
    void reads_data();
    void reads();
    void upsertMergesIntoTheExistingRow();
    void rpcResultsKeepTheirKind();
    void noServerIsAnotherError();
    void abandonedReadIsCancelled();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Supabase::Client> m_member, m_staff, m_admin, m_anon;
    QString m_memberId, m_staffId;
};

void ClientRestTest::initTestCase()
{
    if (TestBackend::info().apiUrl.isEmpty())
        QSKIP("needs the parish backend fixture");
    m_member = TestBackend::makeClient(m_dir.path() + u"/member"_s);
    m_staff = TestBackend::makeClient(m_dir.path() + u"/staff"_s);
    m_admin = TestBackend::makeClient(m_dir.path() + u"/admin"_s);
    m_anon = TestBackend::makeClient(m_dir.path() + u"/anon"_s);
    wait(m_anon->initialize());
    m_memberId = TestBackend::signUpAndIn(*m_member, TestBackend::uniqueEmail(u"member"_s));
    const QString staffEmail = TestBackend::uniqueEmail(u"staff"_s);
    m_staffId = TestBackend::signUpAndIn(*m_staff, staffEmail);
    TestBackend::admin({u"user"_s, u"grant-staff"_s, staffEmail});
    const QString adminEmail = TestBackend::uniqueEmail(u"admin"_s);
    TestBackend::signUpAndIn(*m_admin, adminEmail);
    TestBackend::admin({u"user"_s, u"make-admin"_s, adminEmail});
    for (const QString &caption : {u"first"_s, u"second"_s})
        wait(m_staff->from(u"posts"_s)
                 .insert(QJsonObject{
                     {u"caption"_s, caption}, {u"user_id"_s, m_staffId}, {u"fname"_s, u"ignored"_s}}));
}

void ClientRestTest::refusals_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("hint");

    QTest::newRow("single, no row") << u"single-none"_s << 406 << u"PGRST116"_s
                                    << u"Cannot coerce the result to a single JSON object"_s << QString();
    QTest::newRow("single, two rows") << u"single-many"_s << 406 << u"PGRST116"_s
                                      << u"Cannot coerce the result to a single JSON object"_s << QString();
    QTest::newRow("row-level security refuses a member's post")
        << u"member-post"_s << 403 << u"42501"_s
        << u"new row violates row-level security policy for table \"posts\""_s << QString();
    QTest::newRow("unique violation")
        << u"second-profile"_s << 409 << u"23505"_s
        << u"duplicate key value violates unique constraint \"profiles_pkey\""_s << QString();
    QTest::newRow("function refusal carries its code as hint")
        << u"member-adds-funds"_s << 403 << u"42501"_s << u"Only administrators may do this."_s
        << u"not_allowed"_s;
    QTest::newRow("function refusal, bad input") << u"admin-adds-nothing"_s << 400 << u"P0001"_s
                                                 << u"Please enter a valid amount."_s << u"invalid_amount"_s;
}

void ClientRestTest::refusals()
{
    QFETCH(QString, operation);
    QFETCH(int, status);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QFETCH(QString, hint);

    try {
        if (operation == u"single-none"_s)
            wait(m_member->from(u"profiles"_s)
                     .select()
                     .eq(u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces))
                     .single());
        else if (operation == u"single-many"_s)
            wait(m_member->from(u"posts"_s).select().single());
        else if (operation == u"member-post"_s)
            wait(m_member->from(u"posts"_s)
                     .insert(QJsonObject{
                         {u"caption"_s, u"x"_s}, {u"user_id"_s, m_memberId}, {u"fname"_s, u"x"_s}}));
        else if (operation == u"second-profile"_s)
            wait(m_member->from(u"profiles"_s).insert(QJsonObject{{u"id"_s, m_memberId}}));
        else if (operation == u"member-adds-funds"_s)
            wait(m_member->rpc(u"add_church_funds"_s, {{u"p_amount"_s, 5}}));
        else if (operation == u"admin-adds-nothing"_s)
            wait(m_admin->rpc(u"add_church_funds"_s, {{u"p_amount"_s, 0}}));
        QFAIL("no refusal");
    } catch (const Supabase::DatabaseError &e) {
        QCOMPARE(e.message(), message);
        QCOMPARE(e.status(), status);
        QCOMPARE(e.code(), code);
        if (!hint.isEmpty())
            QCOMPARE(e.hint(), hint);
    }
}

void ClientRestTest::reads_data()
{
    QTest::addColumn<QString>("operation");

    QTest::newRow("own profile, chosen columns") << u"profile"_s;
    QTest::newRow("announcements newest first") << u"posts"_s;
    QTest::newRow("anonymous sees no profile") << u"anon-profiles"_s;
}

void ClientRestTest::reads()
{
    QFETCH(QString, operation);
    if (operation == u"profile"_s) {
        const QJsonObject row = wait(m_member->from(u"profiles"_s)
                                         .select(u"full_name, stipends, id"_s)
                                         .eq(u"id"_s, m_memberId)
                                         .single());
        QCOMPARE(row.keys(), (QStringList{u"full_name"_s, u"id"_s, u"stipends"_s}));
        QCOMPARE(row.value(u"id"_s).toString(), m_memberId);
    } else if (operation == u"posts"_s) {
        const QJsonArray rows = wait(m_member->from(u"posts"_s).select().order(u"created_at"_s).execute());
        QVERIFY(rows.size() >= 2);
        for (qsizetype i = 1; i < rows.size(); ++i)
            QVERIFY(rows.at(i - 1)[u"created_at"_s].toString() >= rows.at(i)[u"created_at"_s].toString());
    } else if (operation == u"anon-profiles"_s) {
        // The anonymous role has no privilege on profiles at all.
        QVERIFY_THROWS_EXCEPTION(Supabase::DatabaseError,
                                 wait(m_anon->from(u"profiles"_s).select().execute()));
    }
}

void ClientRestTest::upsertMergesIntoTheExistingRow()
{
    wait(m_member->from(u"profiles"_s)
             .upsert(QJsonObject{{u"id"_s, m_memberId}, {u"address"_s, u"1 Church Lane"_s}}));
    wait(m_member->from(u"profiles"_s)
             .upsert(QJsonObject{{u"id"_s, m_memberId}, {u"full_name"_s, u"Ana Reyes"_s}}));
    const QJsonObject row = wait(m_member->from(u"profiles"_s).select().eq(u"id"_s, m_memberId).single());
    QCOMPARE(row.value(u"full_name"_s).toString(), u"Ana Reyes"_s);
    QCOMPARE(row.value(u"address"_s).toString(), u"1 Church Lane"_s);
}

void ClientRestTest::rpcResultsKeepTheirKind()
{
    TestBackend::admin({u"funds"_s, u"set"_s, u"100000"_s});
    const QJsonValue total = wait(m_admin->rpc(u"add_church_funds"_s, {{u"p_amount"_s, 2500}}));
    QVERIFY(total.isDouble());
    QCOMPARE(total.toInteger(), 102500);

    // An allocation's amount is numeric(12,2): it must arrive as a real number, not an integer.
    const QJsonObject item = wait(m_staff->rpc(u"add_item"_s, {{u"p_item_name"_s, u"Candles"_s},
                                                               {u"p_quantity"_s, 10},
                                                               {u"p_item_image"_s, u"inventory/c.png"_s},
                                                               {u"p_edited_at"_s, QJsonValue()}}))
                                 .toObject();
    const QJsonObject allocation =
        wait(m_staff->rpc(u"allocate"_s, {{u"p_event_name"_s, u"Easter"_s},
                                          {u"p_amount"_s, 1500},
                                          {u"p_date"_s, u"2026-04-05T10:00:00"_s},
                                          {u"p_item_ids"_s, QJsonArray{item.value(u"item_id"_s)}},
                                          {u"p_quantities"_s, QJsonArray{2}},
                                          {u"p_now"_s, QJsonValue()}}))
            .toObject();
    QVERIFY(Supabase::Json::isReal(allocation, u"funds_allocated"_s));
    QCOMPARE(allocation.value(u"funds_allocated"_s).toDouble(), 1500.0);
    QVERIFY(!Supabase::Json::isReal(allocation, u"id"_s));
    const QJsonArray listed = wait(m_staff->from(u"allocations"_s)
                                       .select()
                                       .eq(u"id"_s, allocation.value(u"id"_s).toInteger())
                                       .execute());
    QVERIFY(Supabase::Json::isReal(listed.at(0).toObject(), u"funds_allocated"_s));
}

void ClientRestTest::noServerIsAnotherError()
{
    // A port nothing listens on: not a Supabase::Error, so screens treat it as "other".
    Supabase::Client nowhere(QUrl(u"http://127.0.0.1:9"_s), TestBackend::info().anonKey);
    try {
        wait(nowhere.from(u"posts"_s).select().execute());
        QFAIL("no error");
    } catch (const Supabase::Error &) {
        QFAIL("a network failure must not look like a refusal");
    } catch (const Supabase::NetworkError &) {
    }
}

void ClientRestTest::abandonedReadIsCancelled()
{
    auto *owner = new QObject;
    auto query = m_member->from(u"posts"_s).select().cancelWith(owner);
    auto task = query.execute();
    delete owner;
    QVERIFY_THROWS_EXCEPTION(Supabase::Cancelled, wait(std::move(task)));
}

QTEST_GUILESS_MAIN(ClientRestTest)
#include "client_rest_test.moc"
