#include "alerts/state_change_body.h"

#include <nlohmann/json.hpp>
#include <set>

#include "events/release_version.h"

namespace qora::collector {
namespace {

StateChangeReading Refused(std::string why) { return StateChangeReading{std::nullopt, std::move(why)}; }

}  // namespace

StateChangeReading ReadStateChange(std::string_view body) {
  if (body.size() > kMaxStateChangeBytes) return Refused("the body is too long");
  // The library keeps the last of two equal keys; a strict reader refuses them, so that no two readers
  // of the same body (a proxy's log, this one) can see different changes.
  bool repeatedKey = false;
  std::set<std::string> keys;
  const nlohmann::json::parser_callback_t noteKeys = [&](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && !keys.insert(parsed.get<std::string>()).second) {
      repeatedKey = true;
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body.begin(), body.end(), noteKeys);
  } catch (const nlohmann::json::exception&) {
    return Refused("the body is not JSON");
  }
  if (!value.is_object()) return Refused("the body is not a JSON object");
  if (repeatedKey) return Refused("the body names a key twice");
  for (const auto& item : value.items()) {
    if (item.key() != "state" && item.key() != "release") return Refused("the body has an unknown key");
  }
  const auto state = value.find("state");
  if (state == value.end() || !state->is_string()) return Refused("\"state\" must be a text");
  const std::optional<GroupStateKind> kind = ParseGroupStateName(state->get_ref<const std::string&>());
  if (!kind) return Refused("\"state\" must be unresolved, resolved or ignored");
  StateChange change;
  change.kind = *kind;
  const auto release = value.find("release");
  if (release != value.end()) {
    if (*kind != GroupStateKind::Resolved) return Refused("only a resolved state takes a release");
    if (!release->is_string() || !IsDottedVersion(release->get_ref<const std::string&>())) {
      return Refused("\"release\" must be a dotted version such as 3.1.0.5");
    }
    change.release = release->get<std::string>();
  }
  return StateChangeReading{change, ""};
}

}  // namespace qora::collector
