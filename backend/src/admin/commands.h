// The admin command line: what the app never writes itself.
#pragma once

#include "common/options.h"

#include <functional>
#include <string>

namespace vb {

class AdminDatabase;

// Creates an account. `complete`, when given, runs in the same transaction with the new
// account's id (to fill in its profile): the account exists only if both succeed.
int addUser(const Options &options,
            const std::function<void(AdminDatabase &, const std::string &userId)> &complete = {});
int addBucket(const Options &options);
int printInfo(const Options &options);
int destroyDataFolder(const Options &options);

} // namespace vb
