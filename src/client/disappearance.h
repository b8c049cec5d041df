#pragma once

#include <stdint.h>

namespace qora {

extern const char kDisappearedNoProcessHandle[];  // "monitor_disappeared_no_process_handle"
extern const char kDisappeared[];                 // "monitor_disappeared"

// The monitor event that names how a client with this exit code ended when it vanished without a signal.
const char* DisappearanceName(uint32_t exitCode);

}  // namespace qora
