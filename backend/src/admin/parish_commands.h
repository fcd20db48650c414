// Admin commands for what the parish app never writes itself: staff and administrator
// marks, and the church's funds.
#pragma once

#include "../common/options.h"

namespace vb {

// user add | grant-staff | make-admin EMAIL
int userCommand(const Options &options);
// funds set AMOUNT
int fundsCommand(const Options &options);

} // namespace vb
