#include "journal/epoch.h"

#include <random>

namespace qora::collector {

int64_t DrawEpoch() {
  std::random_device source;
  for (;;) {
    const uint64_t drawn = (static_cast<uint64_t>(source()) << 32) ^ static_cast<uint64_t>(source());
    if (drawn != 0) return static_cast<int64_t>(drawn);
  }
}

}  // namespace qora::collector
