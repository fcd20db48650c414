#pragma once
// The storage service (/storage/v1): client.storage().from(bucket) gives a bucket's operations.

#include "storage/storage_bucket.h"

#include <QObject>

namespace Supabase {

class Client;

class Storage : public QObject
{
    Q_OBJECT
public:
    explicit Storage(Client *client);

    StorageBucket from(const QString &bucket) const { return StorageBucket(m_client, bucket); }

private:
    Client *m_client;
};

} // namespace Supabase
