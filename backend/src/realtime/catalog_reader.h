// Reads what the change stream needs of the published tables (publication supabase_realtime):
// columns, types, primary keys, row security and each API role's column privileges.
#pragma once

#include "db/connection.h"
#include "realtime/catalog.h"

#include <string>

namespace vb::realtime {

// Prepares the fingerprint statement on a freshly opened superuser connection.
void prepareCatalogQueries(db::Connection &admin);
// Changes whenever anything the stream depends on does (published tables, row security,
// columns, grants, keys); cheap enough to ask before every batch.
std::string catalogFingerprint(db::Connection &admin);
// The published tables as they are now; no check function named yet.
Catalog readCatalog(db::Connection &admin);

} // namespace vb::realtime
