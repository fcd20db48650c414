// Drives supabase-qt for tests/conformance/wire.test.mjs, which records what it sends and compares
// that with what supabase-js sends for the same calls.
//
//   wire_probe <base url> <anon key>
//
// One JSON command a line on stdin ({"op": "...", ...}); one JSON answer a line on stdout,
// {"ok": true, "result": ...} or {"ok": false, "error": "..."}, written only once the call has
// ended, so that every request recorded before the answer belongs to that call. The client lives
// as long as the process: the session of one command is the next one's, as in the app.

#include "auth/auth.h"
#include "client.h"
#include "errors.h"
#include "storage/storage.h"
#include "test_backend.h"

#include "json/json.h"
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

QJsonValue sessionJson(const Supabase::Session &session)
{
    return QJsonObject{{u"access_token"_s, session.accessToken}, {u"refresh_token"_s, session.refreshToken}};
}

Supabase::PostgrestQuery &withEq(Supabase::PostgrestQuery &query, const QJsonArray &eq)
{
    if (eq.isEmpty())
        return query;
    const QString column = eq.at(0).toString();
    const QJsonValue value = eq.at(1);
    // A number goes through the integer overload, so that both eq()s meet the wire.
    if (value.isDouble())
        return query.eq(column, qint64(value.toDouble()));
    return query.eq(column, value.toString());
}

QJsonValue run(Supabase::Client &client, const QJsonObject &command)
{
    using TestBackend::wait;
    const QString op = command.value(u"op"_s).toString();
    if (op == u"signUp"_s)
        return wait(client.auth().signUp(command.value(u"email"_s).toString(),
                                         command.value(u"password"_s).toString()));
    if (op == u"signInWithPassword"_s)
        return sessionJson(wait(client.auth().signInWithPassword(command.value(u"email"_s).toString(),
                                                                 command.value(u"password"_s).toString())));
    if (op == u"refreshSession"_s) {
        wait(client.auth().refreshSession());
        return sessionJson(*client.auth().currentSession());
    }
    if (op == u"signOut"_s) {
        wait(client.auth().signOut());
        return QJsonValue::Null;
    }
    if (op == u"single"_s || op == u"select"_s) {
        Supabase::PostgrestQuery query = client.from(command.value(u"table"_s).toString());
        query.select(command.value(u"columns"_s).toString());
        withEq(query, command.value(u"eq"_s).toArray());
        const QJsonArray order = command.value(u"order"_s).toArray();
        if (!order.isEmpty())
            query.order(order.at(0).toString(), order.at(1).toBool());
        if (op == u"single"_s)
            return wait(query.single());
        return wait(query.execute());
    }
    if (op == u"insert"_s || op == u"upsert"_s) {
        const Supabase::PostgrestQuery query = client.from(command.value(u"table"_s).toString());
        const QJsonValue rows = command.value(u"rows"_s);
        wait(op == u"insert"_s ? query.insert(rows) : query.upsert(rows));
        return QJsonValue::Null;
    }
    if (op == u"rpc"_s)
        return wait(client.rpc(command.value(u"function"_s).toString(), command.value(u"args"_s).toObject()));
    const Supabase::StorageBucket bucket = client.storage().from(command.value(u"bucket"_s).toString());
    const QString path = command.value(u"path"_s).toString();
    if (op == u"upload"_s) {
        // The app's defaults: the type comes from the name, the rest from FileOptions.
        const QByteArray bytes = QByteArray::fromBase64(command.value(u"base64"_s).toString().toLatin1());
        return wait(bucket.upload(path, bytes));
    }
    if (op == u"createSignedUrl"_s)
        return wait(bucket.createSignedUrl(path, qint64(command.value(u"expiresIn"_s).toDouble())));
    throw std::invalid_argument("unknown op " + op.toStdString());
}

void answer(const QJsonObject &reply)
{
    std::cout << Supabase::Json::serialize(reply).toStdString() << std::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    // The probe must never reach the keychain of whoever runs it.
    qputenv("VELLMOOR_SESSION_STORE", "file");
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3) {
        std::cerr << "usage: wire_probe <base url> <anon key>" << std::endl;
        return 2;
    }
    QTemporaryDir storeDir;
    Supabase::ClientOptions options;
    options.sessionStoreDirectory = storeDir.path();
    Supabase::Client client(QUrl(arguments.at(1)), arguments.at(2), options);

    // Blocking reads between commands are fine: nothing needs the event loop while idle.
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            const QJsonObject command = Supabase::Json::parse(QByteArray::fromStdString(line)).toObject();
            answer({{u"ok"_s, true}, {u"result"_s, run(client, command)}});
        } catch (const Supabase::Error &e) {
            answer({{u"ok"_s, false}, {u"error"_s, e.message()}});
        } catch (const std::exception &e) {
            answer({{u"ok"_s, false}, {u"error"_s, QString::fromUtf8(e.what())}});
        }
    }
    return 0;
}
