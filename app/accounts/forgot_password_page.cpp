/*
 * Resets a forgotten password in two steps. requestCode has a code mailed and, on success,
 * expectCodeFor moves on to the second step; haveCode gets there without sending anything. recover
 * then checks the fields and runs useCode, which trades the code for a session and sets the
 * password on it. Both requests go through runAuthRequest, with recoveryRefusal choosing the text
 * for a refusal.
 */
#include "forgot_password_page.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "errors.h"
#include "message_bar.h"
#include "navigator.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The refusals a member can do something about, in words they can act on; any other shows the
// service's own text (a password too short names the parish server's own minimum).
QString recoveryRefusal(const Supabase::AuthError &e)
{
    // Matched on the service's code rather than its wording, which may change.
    if (e.code() == u"otp_expired"_s)
        return u"That code is wrong or has expired. Ask for a new one."_s;
    if (e.code() == u"over_email_send_rate_limit"_s)
        return u"Too many codes have been sent. Wait a minute, then ask for a new one."_s;
    return e.message();
}

} // namespace

ForgotPasswordPageState::ForgotPasswordPageState(QObject *parent)
    : AccountForm(u"Enter your Email Address"_s, u"Enter a new password"_s, parent),
      m_code(new TextHolder(TextHolder::required(u"Enter the code from the e-mail"_s), this)),
      m_passwordAgain(new TextHolder(TextHolder::required(u"Enter the new password again"_s), this))
{
}

void ForgotPasswordPageState::sendCode()
{
    requestCode(email()->text().trimmed());
}

void ForgotPasswordPageState::setNewPassword()
{
    // Spaces around a pasted code are dropped, but the passwords go as typed, because a space can
    // be part of one.
    recover(m_code->text().trimmed(), password()->text(), m_passwordAgain->text());
}

void ForgotPasswordPageState::changeAddress()
{
    // Refused while busy, so the step does not change under a request that is still running.
    if (!isLoading())
        setStep(AskForCode);
}

void ForgotPasswordPageState::haveCode()
{
    const QString address = email()->text().trimmed();
    if (!isLoading() && email()->validate(address))
        expectCodeFor(address);
}

// The address is taken by value: the field may be edited during the wait, and the code must be
// tied to the address it was sent to.
QCoro::Task<> ForgotPasswordPageState::requestCode(QString email)
{
    QPointer self(this);
    if (isLoading() || !this->email()->validate(email))
        co_return;
    QCoro::Task<> request = client().auth().resetPasswordForEmail(email);
    const bool sent = co_await runAuthRequest(std::move(request), recoveryRefusal);
    if (self && sent)
        expectCodeFor(email);
}

QCoro::Task<> ForgotPasswordPageState::recover(QString code, QString password, QString passwordAgain)
{
    QPointer self(this);
    if (isLoading() || !validateForm({m_code, this->password(), m_passwordAgain}))
        co_return;
    // Compared after the filled check, so an empty field gets its own message rather than the
    // mismatch one.
    if (password != passwordAgain) {
        showErrorSnackBar(u"The new passwords do not match."_s);
        co_return;
    }
    QCoro::Task<> request = useCode(code, password);
    const bool changed = co_await runAuthRequest(std::move(request), recoveryRefusal);
    // On a refusal the screen stays on this step with its fields untouched, ready for another try.
    if (!self || !changed)
        co_return;
    // Signed in, as after the sign-in screen: the feed over it.
    Navigator::instance()->replaceNamedFrom(this, u"/home"_s);
    showErrorSnackBar(u"Your password has been changed."_s);
}

QCoro::Task<> ForgotPasswordPageState::useCode(QString code, QString password)
{
    QPointer self(this);
    // A session alone is not enough: it may come from before this code, so the code must also have
    // been used here. If the session has gone since, the code is sent again.
    if (!m_codeUsed || !client().auth().currentSession()) {
        QCoro::Task<Supabase::Session> verified = client().auth().verifyOtp(m_sentTo, code, u"recovery"_s);
        co_await std::move(verified);
        if (self)
            m_codeUsed = true;
    }
    // Runs even if the screen has closed meanwhile, as it uses the shared client and its own copy
    // of the password.
    QCoro::Task<QJsonObject> updated = client().auth().updateUser({.password = password});
    co_await std::move(updated);
}

void ForgotPasswordPageState::expectCodeFor(const QString &email)
{
    // Set before setStep, because sentTo is announced by stepChanged.
    m_sentTo = email;
    // A new code must be verified afresh, even if an earlier one opened a session.
    m_codeUsed = false;
    m_code->setText({});
    setStep(SetPassword);
}

void ForgotPasswordPageState::setStep(Step step)
{
    if (step == m_step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}
