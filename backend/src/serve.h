// `vellmoor-backend serve`: the cluster, the schema, and the API on one port.
#pragma once

#include "common/options.h"

namespace vb {

int serve(const Options &options);

} // namespace vb
