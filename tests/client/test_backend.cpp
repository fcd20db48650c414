/*
 * Connects client tests to the backend their fixture started. info() reads the environment and the
 * fixture's JSON file afresh on each call; makeClient, admin and signToken take the address,
 * binary or data folder from it. An unreadable JSON file gives an empty Info, while a failed admin
 * command or unusable secrets file throws std::runtime_error.
 */
#include "test_backend.h"

#include "json/json.h"
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace TestBackend {

Info info()
{
    Info result;
    QFile file(qEnvironmentVariable("VELLMOOR_TEST_BACKEND_JSON"));
    // An unset variable gives an empty file name, which fails to open too; dataDir and backendBin
    // then stay empty as well, even if their own variables are set.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    result.apiUrl = QUrl(json.value(u"api_url"_s).toString());
    result.anonKey = json.value(u"anon_key"_s).toString();
    result.tlsPin = json.value(u"tls_pin"_s).toString();
    // The fixture names the folder through a link inside the build tree; the backend's PostgreSQL
    // runs as another user when the tests run as root, and may not pass through the build tree's
    // folders (a clone in a private temporary folder), so restarts get the link's target.
    const QString named = qEnvironmentVariable("VELLMOOR_TEST_DATA_DIR");
    const QString resolved = QFileInfo(named).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so the name is then kept as
    // given.
    result.dataDir = resolved.isEmpty() ? named : resolved;
    result.backendBin = qEnvironmentVariable("VELLMOOR_BACKEND_BIN");
    return result;
}

std::unique_ptr<Supabase::Client> makeClient(const QString &storeDir, const Supabase::ClientOptions &base)
{
    const Info backend = info();
    Supabase::ClientOptions options = base;
    // Set after the copy, so storeDir wins over a directory already in `base`.
    options.sessionStoreDirectory = storeDir;
    return std::make_unique<Supabase::Client>(backend.apiUrl, backend.anonKey, options);
}

QString uniqueEmail(const QString &prefix)
{
    return u"%1-%2@example.org"_s.arg(prefix).arg(QRandomGenerator::global()->generate64(), 0, 16);
}

QString signUpAndIn(Supabase::Client &client, const QString &email)
{
    wait(client.auth().signUp(email, kPassword));
    // The id comes from the sign-in's session; the sign-up's answer is dropped, but its exception
    // ends the function here.
    return wait(client.auth().signInWithPassword(email, kPassword)).userId();
}

void admin(const QStringList &arguments)
{
    const Info backend = info();
    QProcess process;
    process.start(backend.backendBin, arguments + QStringList{u"--data"_s, backend.dataDir});
    // waitForFinished() is also false when the program could not start, not just after 60 seconds.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        throw std::runtime_error("admin command failed: " + arguments.join(u' ').toStdString() + "\n" +
                                 process.readAllStandardError().toStdString());
}

QString signToken(const QJsonObject &claims)
{
    QFile file(info().dataDir + u"/secrets.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the fixture's secrets.json");
    const QJsonObject secrets = QJsonDocument::fromJson(file.readAll()).object();
    QByteArray secret = secrets.value(u"jwt_secret"_s).toString().toUtf8();
    if (secret.isEmpty())
        throw std::runtime_error("no jwt_secret in secrets.json");
    const auto b64 = [](const QByteArray &b) {
        // JWT parts are unpadded base64url: a 32-byte signature becomes 43 characters, not 44 with
        // a closing '='.
        return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    const QByteArray header = b64(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray payload = b64(Supabase::Json::serialize(claims));
    const QByteArray input = header + '.' + payload;
    // The signature covers the encoded parts and their dot, not the raw JSON; hash() takes the
    // message first, then the key.
    const QByteArray signature = QMessageAuthenticationCode::hash(input, secret, QCryptographicHash::Sha256);
    return QString::fromLatin1(input + '.' + b64(signature));
}

} // namespace TestBackend
