/*
 * Hands out the backend client through a guarded pointer that does not own it, and turns the
 * screens' message calls into requests to MessageBar. setClient must run before the first client()
 * call.
 */
#include "constant.h"

#include "client.h"
#include "message_bar.h"

#include <QPointer>

namespace {
// Becomes null by itself if the client is destroyed, so the assertion in client() covers that case
// too.
QPointer<Supabase::Client> theClient;
}

Supabase::Client &client()
{
    Q_ASSERT_X(theClient, "client()", "used before start-up made the client");
    return *theClient;
}

void setClient(Supabase::Client *newClient)
{
    theClient = newClient;
}

void showErrorSnackBar(const QString &message)
{
    MessageBar::instance()->show(message, MessageBar::Floating);
}

void showPlainSnackBar(const QString &message, bool largeBold)
{
    MessageBar::instance()->show(message, MessageBar::Plain, largeBold);
}

void showPlainSnackBarFor(const QString &message, int displayMs)
{
    MessageBar::instance()->show(message, MessageBar::Plain, false, displayMs);
}
