#include "events/monitor_event.h"

#include "events/query_text.h"

namespace qora::collector {
bool IsValidId(std::string_view id) {
  if (id.size() > kLongestId) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsValidEventName(std::string_view event) {
  const std::string_view prefix = kEventPrefix;
  if (event.substr(0, prefix.size()) != prefix) return false;
  const std::string_view suffix = event.substr(prefix.size());
  if (suffix.size() > kLongestEventSuffix) return false;
  for (char c : suffix) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

bool IsValidRelease(std::string_view extra) {
  if (extra.size() > kLongestRelease) return false;
  for (char c : extra) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

std::optional<MonitorEvent> ParseMonitorQuery(std::string_view query) {
  std::optional<std::string> cid, csid, event, extra;
  for (auto& [key, value] : DecodeQuery(query)) {
    std::optional<std::string>* slot = nullptr;
    if (key == kCidKey) slot = &cid;
    if (key == kCsidKey) slot = &csid;
    if (key == kEventKey) slot = &event;
    if (key == kExtraKey) slot = &extra;
    if (slot == nullptr) continue;  // unknown keys are tolerated and not kept
    if (slot->has_value()) return std::nullopt;  // a repeated key is ambiguous
    *slot = std::move(value);
  }
  if (!event || !IsValidEventName(*event)) return std::nullopt;
  MonitorEvent parsed{cid.value_or(""), csid.value_or(""), *event, extra.value_or("")};
  if (!IsValidId(parsed.cid) || !IsValidId(parsed.csid) || !IsValidRelease(parsed.extra)) return std::nullopt;
  return parsed;
}

}  // namespace qora::collector
