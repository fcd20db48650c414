// Admin commands for what the parish app never writes itself: staff and administrator
// marks, a new account's full name, a member's new password, the church's funds and the
// parish's time zone.
#pragma once

#include "common/options.h"

namespace vb {

// user add EMAIL [--name NAME] | grant-staff EMAIL | make-admin EMAIL | set-password EMAIL [--generate]
int userCommand(const Options &options);
// funds set AMOUNT
int fundsCommand(const Options &options);
// parish-time-zone [ZONE]: says the zone the parish's times are written in, or sets it
int parishTimeZoneCommand(const Options &options);

} // namespace vb
