#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/group_state.h"

namespace qora::collector {

// The largest body of a state change the admin listener reads; a longer one is refused unread.
inline constexpr size_t kMaxStateChangeBytes = 512;

struct StateChangeReading {
  std::optional<StateChange> change;
  std::string why;  // when there is no change: what was wrong, fit to answer with 400
};

// Reads the body of POST /api/crashes/<id>/state: a JSON object with "state" ("unresolved",
// "resolved" or "ignored") and, only with "resolved", an optional "release" that is a dotted version
// ({"state": "resolved", "release": "3.1.0.5"}). Strict, since it comes from outside: at most
// kMaxStateChangeBytes, valid UTF-8 JSON, an object with no other keys, no key twice, no null release.
StateChangeReading ReadStateChange(std::string_view body);

}  // namespace qora::collector
