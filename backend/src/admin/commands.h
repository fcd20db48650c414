// The admin command line: what the app never writes itself.
#pragma once

#include "../common/options.h"

namespace vb {

int addUser(const Options &options);
int addBucket(const Options &options);
int printInfo(const Options &options);
int destroyDataFolder(const Options &options);

} // namespace vb
