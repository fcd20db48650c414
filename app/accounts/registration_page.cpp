#include "registration_page.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "message_bar.h"
#include "navigator.h"

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> signUp(QString email, QString password)
{
    co_await client().auth().signUp(email, password);
}

} // namespace

RegistrationPageState::RegistrationPageState(QObject *parent)
    : AccountForm(u"Please enter your Email Address....."_s, u"Please enter your Password....."_s, parent)
{
}

void RegistrationPageState::registerAccount()
{
    if (isLoading())
        return;
    registrationFunc(email()->text(), password()->text());
    email()->setText({});
    password()->setText({});
}

QCoro::Task<> RegistrationPageState::registrationFunc(QString email, QString password)
{
    if (isLoading())
        co_return;
    // Checked against the texts as they were pressed, not the emptied fields.
    const bool emailValid = this->email()->validate(email);
    const bool passwordValid = this->password()->validate(password);
    if (!emailValid || !passwordValid)
        co_return;
    // A failure that is not the service's refusal (the network, say) is reported too: the
    // screen must not stay busy and silent.
    QCoro::Task<> request = signUp(email, password);
    const bool signedUp = co_await runAuthRequest(std::move(request));
    if (signedUp) {
        // Only in this screen's place: a screen opened over it meanwhile stays where it is. The
        // account is made all the same, so the message shows either way.
        Navigator::instance()->replaceNamedFrom(this, u"/"_s);
        showErrorSnackBar(u"Confirm your account"_s);
    }
}
