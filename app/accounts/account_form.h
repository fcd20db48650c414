#pragma once
// What the sign-in, sign-up and forgotten-password screens share: the e-mail and password fields,
// the busy flag, and how a request to the authentication service is run and its failure shown.

#include "text_holder.h"

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <functional>

namespace Supabase {
class AuthError;
}

class AccountForm : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(TextHolder *email READ email CONSTANT)
    Q_PROPERTY(TextHolder *password READ password CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
public:
    AccountForm(const QString &emailMissing, const QString &passwordMissing, QObject *parent);

    TextHolder *email() const { return m_email; }
    TextHolder *password() const { return m_password; }
    bool isLoading() const { return m_isLoading; }

Q_SIGNALS:
    void isLoadingChanged();

protected:
    // Gives the text shown for one of the service's refusals.
    using RefusalText = std::function<QString(const Supabase::AuthError &)>;

    // Awaits `request` with the screen busy. The service's refusal shows `refusalText`'s text (by
    // default the service's own), any other failure "Unexpected error occurred!". True when it
    // succeeded and the screen is still open; a screen closed meanwhile shows and changes nothing.
    QCoro::Task<bool> runAuthRequest(QCoro::Task<> request, RefusalText refusalText = {});

private:
    void setIsLoading(bool loading);

    TextHolder *m_email;
    TextHolder *m_password;
    bool m_isLoading = false;
};
