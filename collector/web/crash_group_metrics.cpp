#include "web/crash_group_metrics.h"

#include "store/store_error.h"

namespace qora::collector {

std::string RenderCrashGroupMetrics(CrashReader& reader) {
  std::map<std::string, int64_t> counts;
  try {
    counts = reader.GroupsByState();
  } catch (const StoreError&) {
    return {};
  }
  std::string text = "# HELP qora_crash_groups crash groups by state\n# TYPE qora_crash_groups gauge\n";
  // The names are the three states the store knows, never stored text.
  for (const auto& [state, groups] : counts) {
    text += "qora_crash_groups{state=\"" + state + "\"} " + std::to_string(groups) + "\n";
  }
  return text;
}

}  // namespace qora::collector
