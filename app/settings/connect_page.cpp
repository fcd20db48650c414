/*
 * Connects the app to a server, named either by a connection code or by a typed address and key,
 * and saves it only once it has answered and accepted the key. checkAndSave runs the whole path:
 * validate the visible fields, build a ServerAddress, await checkServer, then save. m_loading
 * keeps a second run out while the first one waits. checkServer works on its own copy of the
 * address and reports by text alone, where an empty string means success.
 */
#include "connect_page.h"

#include "client.h"
#include "connection_code.h"
#include "http/tls_pin.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

const QString kNotACode = u"This is not a connection code."_s;
const QString kUnreachable = u"Could not reach the parish server: "_s;
const QString kCertificateMismatch = u"The server's certificate does not match the connection code."_s;
const QString kKeyRefused = u"The parish server did not accept the key in this code."_s;

} // namespace

ConnectPageState::ConnectPageState(QObject *parent)
    : QObject(parent), m_code(new TextHolder(TextHolder::required(u"Paste the connection code."_s), this)),
      m_url(new TextHolder(
          [](const QString &text) {
              return isServerUrl(QUrl(text.trimmed(), QUrl::StrictMode))
                         ? QString()
                         : u"Enter the server's address, like https://abcdefgh.supabase.co."_s;
          },
          this)),
      m_anonKey(new TextHolder(TextHolder::required(u"Enter the project's anon key."_s), this))
{
    const QString offered = ServerSettings::instance()->takeOfferedCode();
    if (offered.isEmpty())
        return;
    m_code->setText(offered);
    // A code connects without a question only where no server is set up yet: a link must not move
    // a member to another server (whose sign-in screen would then get their password) unasked.
    m_checksAtOnce = ServerSettings::instance()->source() == ServerSettings::None;
}

void ConnectPageState::setManualEntry(bool manual)
{
    // Writing the value it already has ends here, so a two-way binding cannot loop and a shown
    // error is not wiped.
    if (manual == m_manualEntry)
        return;
    m_manualEntry = manual;
    setErrorText({});
    Q_EMIT manualEntryChanged();
}

void ConnectPageState::connectToServer()
{
    // The returned task is dropped: the coroutine runs up to its first wait and goes on from the
    // event loop later.
    checkAndSave();
}

std::optional<ServerAddress> ConnectPageState::enteredServer()
{
    // Only the code path can give nullopt. Manual entry always gives an address, already vetted by
    // the field validators, and never carries a pin.
    if (!m_manualEntry)
        return decodeConnectionCode(m_code->text());
    return ServerAddress{QUrl(m_url->text().trimmed(), QUrl::StrictMode), m_anonKey->text().trimmed(), {}};
}

QCoro::Task<> ConnectPageState::checkAndSave()
{
    // 1. What to check: the fields filled, and a whole code (or a usable address and key).
    if (m_loading)
        co_return;
    setErrorText({});
    // Only the fields of the chosen entry mode count, so an empty field of the other mode cannot
    // block the check.
    if (!validateForm(m_manualEntry ? QList<TextHolder *>{m_url, m_anonKey} : QList<TextHolder *>{m_code}))
        co_return;
    const std::optional<ServerAddress> server = enteredServer();
    if (!server) {
        setErrorText(kNotACode);
        co_return;
    }
    // 2. The server answers, accepts the key, and shows the pinned key when the code has a pin.
    setLoading(true);
    // The page may be destroyed during the wait, so no member may be touched after it until this
    // pointer has been tested.
    QPointer<ConnectPageState> self(this);
    QCoro::Task<QString> checked = checkServer(*server);
    const QString refusal = co_await std::move(checked);
    if (!self)
        co_return;
    // Cleared before the outcome is looked at, so the page can be used again after a refusal as
    // well as after success.
    setLoading(false);
    if (!refusal.isEmpty()) {
        setErrorText(refusal);
        co_return;
    }
    // 3. Saved for this and later starts; the app moves to it and opens its start screen.
    if (!ServerSettings::instance()->save(*server))
        setErrorText(u"The server could not be saved: the configuration folder cannot be written."_s);
}

void ConnectPageState::setLoading(bool loading)
{
    m_loading = loading;
    Q_EMIT isLoadingChanged();
}

void ConnectPageState::setErrorText(const QString &text)
{
    if (text == m_errorText)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

QCoro::Task<QString> checkServer(ServerAddress server)
{
    const Supabase::TlsPin pin = Supabase::TlsPin::forServer(server.url, server.tlsPin);
    // Lives in the coroutine's frame and so outlasts the wait. The reply goes with it, which is
    // why each result below is copied into a string.
    Supabase::PinnedNetworkAccessManager network([pin] { return pin; });
    QNetworkRequest request(Supabase::serviceUrl(server.url, u"/auth/v1/health"_s));
    request.setRawHeader("apikey", server.anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + server.anonKey.toUtf8());
    // When the time runs out Qt aborts the request with OperationCanceledError, which is told
    // apart below: 15000 ms is shown as "15 seconds".
    request.setTransferTimeout(ConnectPageState::kCheckTimeoutMs);
    // A redirect is not followed: a 302 comes back as the status itself and fails the test for
    // 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    co_await reply;

    // Tested first, so that a mismatch gets its own text instead of the general "could not reach"
    // one.
    if (Supabase::PinnedNetworkAccessManager::refusedKey(reply))
        co_return kCertificateMismatch;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // There is no status when no HTTP answer came at all, as with a failed name lookup or a
    // timeout.
    if (!status.isValid()) {
        if (reply->error() == QNetworkReply::OperationCanceledError)
            co_return kUnreachable +
                u"it did not answer within %1 seconds."_s.arg(ConnectPageState::kCheckTimeoutMs / 1000);
        co_return kUnreachable + reply->errorString();
    }
    if (status.toInt() == 401)
        co_return kKeyRefused;
    if (status.toInt() != 200)
        co_return kUnreachable + u"%1 answered HTTP %2 where a parish server answers 200."_s.arg(
                                     server.url.host(), status.toString());
    co_return QString();
}
