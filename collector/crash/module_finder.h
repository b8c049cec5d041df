#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crash/minidump.h"

namespace qora::collector {

// The modules by base address, to find the one holding an address in a logarithmic number of steps;
// the reader has made sure that no two overlap.
class ModuleFinder {
 public:
  explicit ModuleFinder(const std::vector<MinidumpModule>& modules) : modules_(modules) {
    for (size_t i = 0; i < modules.size(); ++i) byBase_.push_back(i);
    std::sort(byBase_.begin(), byBase_.end(), [&](size_t a, size_t b) { return modules[a].base < modules[b].base; });
  }

  // The index of the module whose image holds the address, or none.
  std::optional<size_t> Find(uint64_t address) const {
    auto after = std::upper_bound(byBase_.begin(), byBase_.end(), address,
                                  [&](uint64_t value, size_t index) { return value < modules_[index].base; });
    if (after == byBase_.begin()) return std::nullopt;
    const size_t index = *--after;
    if (!modules_[index].Contains(address)) return std::nullopt;
    return index;
  }

 private:
  const std::vector<MinidumpModule>& modules_;
  std::vector<size_t> byBase_;
};

}  // namespace qora::collector
