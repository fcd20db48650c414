// Admin commands for what the parish app never writes itself: staff and administrator
// marks, a new account's full name, and the church's funds.
#pragma once

#include "common/options.h"

namespace vb {

// user add EMAIL [--name NAME] | grant-staff EMAIL | make-admin EMAIL
int userCommand(const Options &options);
// funds set AMOUNT
int fundsCommand(const Options &options);

} // namespace vb
