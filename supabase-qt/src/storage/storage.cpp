/*
 * Ties the storage service to its client, which owns it.
 */
#include "storage/storage.h"

#include "client.h"

namespace Supabase {

Storage::Storage(Client *client) : QObject(client), m_client(client) {}

} // namespace Supabase
