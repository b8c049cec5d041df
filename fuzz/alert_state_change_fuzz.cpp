// Arbitrary bytes as the headers and body of a state change posted to the admin listener, and as the
// dump text an alert quotes. Beyond the sanitizers' checks: a change that is read writes out and reads
// back the same; a write is admitted only with an origin, a Host and the JSON type; a dump reopens
// only a resolved group and only for a release; an alert body is JSON whose text has no markup.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "alerts/admin_write_check.h"
#include "alerts/alert_body.h"
#include "alerts/group_state.h"
#include "alerts/state_change_body.h"
#include "events/release_version.h"
#include "fuzz_input.h"

namespace {

using namespace qora::collector;

std::optional<std::string_view> MaybeHeader(qora::fuzz::FuzzInput& input, std::string& holder) {
  const bool present = (input.Byte() & 1) != 0;
  holder = input.Text(300);
  if (!present) return std::nullopt;
  return std::string_view(holder);
}

void CheckWrite(qora::fuzz::FuzzInput& input) {
  const AdminSite site{(input.Byte() & 1) ? "https" : "http", (input.Byte() & 1) ? "127.0.0.1" : "10.0.0.5"};
  std::string origin, referer, host, contentType;
  WriteRequestHeaders headers;
  headers.origin = MaybeHeader(input, origin);
  headers.referer = MaybeHeader(input, referer);
  headers.host = MaybeHeader(input, host);
  headers.contentType = MaybeHeader(input, contentType);
  const std::optional<WriteRefusal> refusal = CheckAdminWrite(headers, site);
  if (!refusal) {
    QORA_REQUIRE((headers.origin || headers.referer) && headers.host);
    QORA_REQUIRE(headers.contentType && IsJsonContentType(*headers.contentType));
  } else {
    QORA_REQUIRE(!WriteRefusalText(*refusal).empty());
  }
}

void CheckDump(const StateChange& change, const std::string& release) {
  const GroupState state = ApplyStateChange(change, release);
  const DumpDecision decision = DecideOnDump(state, release);
  if (decision.regressed) {
    QORA_REQUIRE(state.kind == GroupStateKind::Resolved && IsDottedVersion(release));
    QORA_REQUIRE(decision.state.kind == GroupStateKind::Unresolved && decision.state.regressedIn == release);
  } else {
    QORA_REQUIRE(decision.state == state);
  }
  // Resolved with the newest release seen, a dump of that same release never reopens the group.
  if (change.kind == GroupStateKind::Resolved && !change.release && IsDottedVersion(release)) {
    QORA_REQUIRE(!decision.regressed);
  }
}

void CheckBody(const std::string& body) {
  const StateChangeReading reading = ReadStateChange(body);
  if (!reading.change) {
    QORA_REQUIRE(!reading.why.empty());
    return;
  }
  const StateChange& change = *reading.change;
  QORA_REQUIRE(body.size() <= kMaxStateChangeBytes);
  QORA_REQUIRE(!change.release || (change.kind == GroupStateKind::Resolved && IsDottedVersion(*change.release)));
  nlohmann::json again{{"state", std::string(GroupStateName(change.kind))}};
  if (change.release) again["release"] = *change.release;
  const StateChangeReading second = ReadStateChange(again.dump());
  QORA_REQUIRE(second.change && second.change->kind == change.kind && second.change->release == change.release);
  CheckDump(change, change.release.value_or(""));
}

void CheckAlert(const std::string& function, const std::string& release) {
  AlertFacts facts;
  facts.kind = AlertKind::Regression;
  facts.groupId = "0123456789abcdef";
  facts.function = function;
  facts.release = release;
  const auto body = nlohmann::json::parse(RenderAlertBody(facts, "http://127.0.0.1:8081"));
  const std::string text = body.at("text");
  QORA_REQUIRE(text.find_first_of("<>&@\r\n\t") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  CheckWrite(input);
  const std::string release = input.Text(40);
  const std::string function = input.Text(400);
  CheckDump(StateChange{static_cast<GroupStateKind>(input.Byte() % 3), std::nullopt}, release);
  if (IsDottedVersion(release)) CheckAlert(function, release);
  const std::vector<uint8_t> rest = input.Rest();
  CheckBody(std::string(rest.begin(), rest.end()));
  return 0;
}
