#pragma once
// The sign-in screen: e-mail and password, checked only for being filled, then sent as typed; and
// how a member who forgot their password gets a new one, as the parish's settings say.

#include "account_form.h"

class LoginPageState : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Recovery recovery READ recovery NOTIFY recoveryChanged)
public:
    // How a forgotten password is recovered: by a code e-mailed to the member, or, where the
    // parish sends no mail (or its settings cannot be read), at the parish office.
    enum Recovery { Checking, ByEmail, ByParishOffice };
    Q_ENUM(Recovery)

    explicit LoginPageState(QObject *parent = nullptr);

    Recovery recovery() const { return m_recovery; }

    // Starts reading how a forgotten password is recovered; returns at once.
    Q_INVOKABLE void open();
    // "Login" pressed: signs in with the two texts as they stand; returns at once. While a sign-in
    // runs, it does nothing.
    Q_INVOKABLE void login();
    QCoro::Task<> logIn(QString email, QString password);
    QCoro::Task<> readRecovery();

Q_SIGNALS:
    void recoveryChanged();

private:
    Recovery m_recovery = Checking;
};
