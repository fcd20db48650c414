#pragma once
// The forgotten-password screen: the member's e-mail address gets a six-digit code; the code and a
// new password typed twice sign them in with that password.

#include "account_form.h"

class ForgotPasswordPageState : public AccountForm
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TextHolder *code READ code CONSTANT)
    Q_PROPERTY(TextHolder *passwordAgain READ passwordAgain CONSTANT)
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString sentTo READ sentTo NOTIFY stepChanged)
public:
    enum Step { AskForCode, SetPassword };
    Q_ENUM(Step)

    explicit ForgotPasswordPageState(QObject *parent = nullptr);

    TextHolder *code() const { return m_code; }
    TextHolder *passwordAgain() const { return m_passwordAgain; }
    Step step() const { return m_step; }
    QString sentTo() const { return m_sentTo; } // the address the last code went to

    // Each starts its work and returns at once, and does nothing while the screen is busy.
    Q_INVOKABLE void sendCode();       // "Send code", and "Send a new code": requestCode
    Q_INVOKABLE void setNewPassword(); // "Set new password": recover
    Q_INVOKABLE void changeAddress();  // back to the first step, the address kept
    // "I already have a code": to the second step for the address typed, without a new code (one
    // asked for earlier, and the page left meanwhile to read the mail).
    Q_INVOKABLE void haveCode();

    QCoro::Task<> requestCode(QString email);
    QCoro::Task<> recover(QString code, QString password, QString passwordAgain);

Q_SIGNALS:
    void stepChanged();

private:
    QCoro::Task<> useCode(QString code, QString password);
    void expectCodeFor(const QString &email);
    void setStep(Step step);

    TextHolder *m_code;
    TextHolder *m_passwordAgain;
    Step m_step = AskForCode;
    QString m_sentTo;
    // The code has already opened a session: a code works once, so a new password refused after
    // it (too short, say) is sent again on that session without the code.
    bool m_codeUsed = false;
};
