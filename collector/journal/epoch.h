#pragma once

#include <cstdint>

namespace qora::collector {

// A random, non-zero number drawn from the system's random source: the first half of the record ids
// that one start of a journal hands out. Drawn afresh at every start, so that no sequence number ever
// has to survive a crash to keep ids unique. Epoch 0 is left to records that came before journals.
int64_t DrawEpoch();

}  // namespace qora::collector
