#pragma once
// The sign-in screen: e-mail and password, checked only for being filled, then sent as typed.

#include "account_form.h"

class LoginPageState : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit LoginPageState(QObject *parent = nullptr);

    // "Login" pressed: signs in with the two texts as they stand; returns at once. While a sign-in
    // runs, it does nothing.
    Q_INVOKABLE void login();
    QCoro::Task<> logIn(QString email, QString password);
};
