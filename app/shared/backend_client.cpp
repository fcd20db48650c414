/*
 * Holds the client without owning it: the pointer turns null when the client is destroyed, and
 * hasClient() then says false.
 */
#include "backend_client.h"

#include "client.h"

#include <QPointer>

namespace {
QPointer<Supabase::Client> theClient;
}

Supabase::Client &client()
{
    Q_ASSERT_X(theClient, "client()", "used before start-up made the client");
    return *theClient;
}

bool hasClient()
{
    return !theClient.isNull();
}

void setClient(Supabase::Client *newClient)
{
    theClient = newClient;
}
