#pragma once

// The monitor request as the agent sends it and the collector reads it: one HTTP/1.0 GET on port 80,
//
//   GET /catalog/qora_monitor_submit.php?cid=<cid>&csid=<csid>&event=<event>&extra=<extra> HTTP/1.0
//
// with the keys in exactly that order, no header fields, and nothing escaped. Identifiers are decimal
// digits; an event name is "monitor_" and lower-case letters or underscores.

#include <stdint.h>

namespace qora {

inline constexpr uint16_t kWebServerPort = 80;

inline constexpr char kMonitorPath[] = "/catalog/qora_monitor_submit.php";
inline constexpr char kCidKey[] = "cid";
inline constexpr char kCsidKey[] = "csid";
inline constexpr char kEventKey[] = "event";
inline constexpr char kExtraKey[] = "extra";

// A session id or client id holds at most this many digits.
inline constexpr uint32_t kLongestId = 64;

inline constexpr char kEventPrefix[] = "monitor_";
// What may follow the prefix: at most this many lower-case letters and underscores.
inline constexpr uint32_t kLongestEventSuffix = 64;

}  // namespace qora
