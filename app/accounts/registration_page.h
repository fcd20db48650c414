#pragma once
// The sign-up screen: makes an account, then sends the person to sign in with it.

#include "account_form.h"

class RegistrationPageState : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
public:
    explicit RegistrationPageState(QObject *parent = nullptr);

    // "Register" pressed: starts the sign-up with the texts as they stand and at once empties
    // both fields, whatever comes of it. While a sign-up runs, it does nothing, fields included.
    Q_INVOKABLE void registerAccount();
    QCoro::Task<> registrationFunc(QString email, QString password);
};
