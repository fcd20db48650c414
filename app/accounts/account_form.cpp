/*
 * Runs an authentication request on behalf of a derived screen, turning its exceptions into a
 * message and a plain true or false, with the busy flag raised for the duration.
 */
#include "account_form.h"

#include "errors.h"
#include "message_bar.h"

#include <QPointer>

AccountForm::AccountForm(const QString &emailMissing, const QString &passwordMissing, QObject *parent)
    : QObject(parent), m_email(new TextHolder(TextHolder::required(emailMissing), this)),
      m_password(new TextHolder(TextHolder::required(passwordMissing), this))
{
}

// Takes the task and the text function by value, so both live in this coroutine's frame until the
// request ends.
QCoro::Task<bool> AccountForm::runAuthRequest(QCoro::Task<> request, RefusalText refusalText)
{
    QPointer self(this);
    setIsLoading(true);
    bool succeeded = false;
    try {
        co_await std::move(request);
        succeeded = true;
    } catch (const Supabase::AuthError &e) {
        if (self)
            showErrorSnackBar(refusalText ? refusalText(e) : e.message());
    } catch (const std::exception &) {
        if (self)
            showErrorSnackBar(kUnexpectedError);
    }
    // Checked before the flag is cleared, since the form may have been destroyed during the wait.
    if (!self)
        co_return false;
    setIsLoading(false);
    co_return succeeded;
}

void AccountForm::setIsLoading(bool loading)
{
    if (loading == m_isLoading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}
