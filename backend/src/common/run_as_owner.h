// Root running a command on a data folder that belongs to another user (the system user a service
// runs as, say) acts as that user: what the command writes stays the owner's, and the folder's
// PostgreSQL runs as the owner, as it does under the service. Nothing is left that only root may
// read, nor a cluster under /var/lib/vellmoor-backend/clusters.
#pragma once

#include "common/options.h"

namespace vb {

// When the process runs as root and `options.dataDir` exists and belongs to a user other than
// root, makes the paths of `options` absolute, takes that user's groups, group and user for good,
// and says so in one line on stderr. A folder that is missing or root's, a folder whose database
// root set up (elsewhere or as another user), `destroy` (which removes the folder from its parent)
// and a process that is not root are left as they are.
//
// Throws std::runtime_error naming the cause when the switch fails or cannot be made final, and
// when that user may not read or write a path the command names outside the folder (--output,
// --into, --input, the TLS files, the schema).
void actAsDataFolderOwner(Options &options);

} // namespace vb
