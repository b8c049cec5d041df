#include "events/release_version.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qora::collector {
namespace {

constexpr size_t kMostGroups = 4;
constexpr size_t kMostDigits = 5;

std::vector<uint32_t> Groups(std::string_view text) {
  std::vector<uint32_t> groups(1, 0);
  for (char c : text) {
    if (c == '.') {
      groups.push_back(0);
    } else {
      groups.back() = groups.back() * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  return groups;
}

}  // namespace

bool IsDottedVersion(std::string_view text) {
  size_t groups = 1;
  size_t digits = 0;
  for (char c : text) {
    if (c == '.') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return false;
    }
    if (groups > kMostGroups || digits > kMostDigits) return false;
  }
  return digits > 0 && groups >= 2;
}

bool VersionBefore(std::string_view a, std::string_view b) {
  // Missing trailing groups are zeros: "3.1" is the release "3.1.0" and "3.1.0.0", not one before them.
  std::vector<uint32_t> left = Groups(a);
  std::vector<uint32_t> right = Groups(b);
  const size_t length = std::max(left.size(), right.size());
  left.resize(length, 0);
  right.resize(length, 0);
  return left < right;
}

}  // namespace qora::collector
