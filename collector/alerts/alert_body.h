#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "alerts/alert_kind.h"

namespace qora::collector {

// What an alert says. Which fields matter depends on the kind:
//   NewGroup:       groupId, function, release (of the first dump), dumps
//   Regression:     groupId, function, release (the newer one it crashed in), resolvedIn, dumps
//   CrashFreeBelow: release, runs, crashedRuns, crashFreeRate, threshold, windowSeconds
// `function` is the group's top frame as a function when symbols name one, else its signature text.
struct AlertFacts {
  AlertKind kind = AlertKind::NewGroup;
  std::string groupId;
  std::string function;
  std::string release;
  std::string resolvedIn;
  int64_t dumps = 0;
  int64_t runs = 0;
  int64_t crashedRuns = 0;
  double crashFreeRate = 0;
  double threshold = 0;
  int64_t windowSeconds = 0;
};

// The longest piece of dump-derived text (a function or signature) the `text` line quotes.
inline constexpr size_t kLongestQuotedText = 200;

// The JSON body posted to a webhook: `text`, one line that chat tools show as it is, and beside it the
// structured fields (kind, group_id, function, release, resolved_in, dumps, runs, crashed_runs,
// crash_free_rate, threshold, window_seconds, link) for tools that read them. `link` is the admin
// page of the group (`adminBaseUrl`/crashes/<id>) or the dashboard for a release; with an empty
// adminBaseUrl there is no link.
//
// Function names come from dumps anyone can upload, so inside `text` they are cut to
// kLongestQuotedText bytes, control characters become blanks, and the characters chat tools read as
// mentions or markup (<, >, &, @) become look-alikes: a module named "<!channel>" cannot page a whole
// channel. The structured fields keep the exact values, JSON-escaped; invalid UTF-8 becomes U+FFFD.
std::string RenderAlertBody(const AlertFacts& facts, std::string_view adminBaseUrl);

}  // namespace qora::collector
