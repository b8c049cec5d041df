#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/protocol/monitor_contract.h"

namespace qora::collector {

// One monitor event as the agent reports it. `extra` is the client's release when the agent knows it
// (dotted decimal digits such as "4.2.1.907"), else empty.
struct MonitorEvent {
  std::string cid;
  std::string csid;
  std::string event;
  std::string extra{};
};

// The longest release an event may carry in `extra`.
inline constexpr size_t kLongestRelease = 64;

// The event in a monitor request's query, or nothing when the query breaks the rules: cid and csid
// empty or at most 64 digits, event "monitor_" and at most 64 more lower-case letters and underscores,
// extra empty or at most 64 digits and dots, each key at most once, event present. A missing cid,
// csid or extra reads as empty.
std::optional<MonitorEvent> ParseMonitorQuery(std::string_view query);

bool IsValidId(std::string_view id);
bool IsValidEventName(std::string_view event);
bool IsValidRelease(std::string_view extra);

}  // namespace qora::collector
