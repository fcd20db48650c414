#include "login_page.h"

#include "auth/auth.h"
#include "backend_client.h"
#include "client.h"
#include "logging.h"
#include "navigator.h"
#include "parish_data.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> signIn(QString email, QString password)
{
    co_await client().auth().signInWithPassword(email, password);
}

} // namespace

LoginPageState::LoginPageState(QObject *parent)
    : AccountForm(u"Enter your Email Address......"_s, u"Enter your Password......"_s, parent)
{
}

void LoginPageState::open()
{
    readRecovery();
}

void LoginPageState::login()
{
    logIn(email()->text(), password()->text());
}

QCoro::Task<> LoginPageState::logIn(QString email, QString password)
{
    // One sign-in at a time: Enter in either field while one runs does nothing.
    if (isLoading() || !validateForm({this->email(), this->password()}))
        co_return;
    // A named task and result: GCC 12 mishandles temporaries inside a co_await expression.
    QCoro::Task<> request = signIn(email, password);
    const bool signedIn = co_await runAuthRequest(std::move(request));
    if (signedIn)
        Navigator::instance()->pushNamedFrom(this, u"/home"_s); // over the sign-in screen, which stays
}

QCoro::Task<> LoginPageState::readRecovery()
{
    QPointer self(this);
    Recovery recovery = ByParishOffice;
    try {
        QCoro::Task<bool> read = ParishData::emailRecoveryOffered(this);
        if (co_await std::move(read))
            recovery = ByEmail;
    } catch (const std::exception &e) {
        // The office can always help; the screen says so rather than offer mail that may not come.
        if (self)
            qCInfo(lcApp) << "The parish settings could not be read:" << e.what();
    }
    if (!self)
        co_return;
    m_recovery = recovery;
    Q_EMIT recoveryChanged();
}
