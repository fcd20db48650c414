/*
 * Picks the server address from the environment, the saved settings or the compiled-in values, and
 * stores a newly chosen one. choice() looks afresh on every call, so save() only has to write the
 * settings and signal for readers to see the new address. While the environment names a server, it
 * still wins over what was saved.
 */
#include "server_settings.h"

#include <QJSEngine>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

const QString kUrlKey = u"server/url"_s;
const QString kAnonKeyKey = u"server/anonKey"_s;
const QString kTlsPinKey = u"server/tlsPin"_s;

ServerAddress builtIn()
{
    return {
        QUrl(QString::fromUtf8(VELLMOOR_SUPABASE_URL)), QString::fromUtf8(VELLMOOR_SUPABASE_ANON_KEY), {}};
}

// Each variable overrides the build's value of the same name, as they always have.
ServerAddress fromEnvironment()
{
    const ServerAddress built = builtIn();
    const QString url = qEnvironmentVariable(ServerSettings::kUrlVariable);
    const QString key = qEnvironmentVariable(ServerSettings::kAnonKeyVariable);
    // The pin comes from its variable alone; a saved pin is not carried over to an address from
    // the environment.
    return {url.isEmpty() ? built.url : QUrl(url), key.isEmpty() ? built.anonKey : key,
            qEnvironmentVariable(ServerSettings::kTlsPinVariable)};
}

} // namespace

ServerSettings::ServerSettings(QObject *parent) : QObject(parent) {}

ServerSettings *ServerSettings::instance()
{
    static auto *settings = new ServerSettings;
    return settings;
}

ServerSettings *ServerSettings::create(QQmlEngine *, QJSEngine *)
{
    auto *settings = instance();
    // Without this the QML engine could claim and delete the object that instance() goes on
    // handing out.
    QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
    return settings;
}

ServerSettings::Choice ServerSettings::choice() const
{
    // Being set is enough, even to an empty text, and the result is not checked for completeness
    // or passed over for a saved server. The pin variable alone does not count.
    if (qEnvironmentVariableIsSet(kUrlVariable) || qEnvironmentVariableIsSet(kAnonKeyVariable))
        return {Environment, fromEnvironment()};
    if (ServerAddress saved = savedAddress(); saved.isComplete())
        return {Saved, std::move(saved)};
    if (ServerAddress built = builtIn(); built.isComplete())
        return {BuiltIn, std::move(built)};
    return {};
}

ServerAddress ServerSettings::savedAddress() const
{
    const QSettings settings;
    return {QUrl(settings.value(kUrlKey).toString()), settings.value(kAnonKeyKey).toString(),
            settings.value(kTlsPinKey).toString()};
}

bool ServerSettings::save(const ServerAddress &address)
{
    QSettings settings;
    if (!settings.isWritable())
        return false;
    settings.setValue(kUrlKey, address.url.toString());
    settings.setValue(kAnonKeyKey, address.anonKey);
    // An old pin left in place would be applied to the new server.
    if (address.tlsPin.isEmpty())
        settings.remove(kTlsPinKey);
    else
        settings.setValue(kTlsPinKey, address.tlsPin);
    // Writes at once, so that a failure shows in status() before anyone is told of the change.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return false;
    Q_EMIT changed();
    Q_EMIT saved();
    return true;
}
