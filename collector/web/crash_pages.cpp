#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "crash/crash_analysis.h"
#include "events/utc_time.h"
#include "web/crash_routes.h"
#include "web/html_text.h"

namespace qora::collector {
namespace {

constexpr int64_t kGroupsShown = 500;
constexpr int64_t kDefaultLimit = 100;
constexpr int64_t kLargestLimit = 1000;
constexpr int64_t kCrashesPerPage = 50;
constexpr size_t kReleasesShown = 5;

const char kStyle[] =
    "<style>body{font-family:sans-serif;margin:1.5em;color:#222}table{border-collapse:collapse;margin:.5em 0}"
    "td,th{border:1px solid #ccc;padding:.2em .6em;text-align:left;vertical-align:top}th{background:#f3f3f3}"
    "code,ol{font-family:monospace}.unreadable{color:#a00}</style>";

std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + EscapeHtml(title) + "</title>" +
         kStyle + "</head><body>\n<h1>" + EscapeHtml(title) + "</h1>\n";
}

std::string Hex32(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", code);
  return text;
}

bool IsGroupId(const std::string& id) { return IsCrashGroupId(id); }

constexpr int64_t kHistoryShown = 50;

// The last segment of a path served by a route ending in "/".
std::string Segment(const WebRequest& request) { return request.path.substr(request.path.rfind('/') + 1); }

std::optional<int64_t> Number(const std::string& text, int64_t largest) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

std::optional<int64_t> ReadLimit(const WebRequest& request, int64_t fallback) {
  if (!request.HasParam("limit")) return fallback;
  const std::optional<int64_t> limit = Number(request.Param("limit"), kLargestLimit);
  if (!limit || *limit < 1) return std::nullopt;
  return limit;
}

// A page of a group's dumps starts after the crash that ended the one before: "<ms>.<id>".
std::string CursorText(const CrashCursor& cursor) {
  return std::to_string(cursor.receivedAtMs) + "." + std::to_string(cursor.id);
}
std::optional<std::optional<CrashCursor>> ReadCursor(const WebRequest& request) {
  if (!request.HasParam("before")) return std::optional<CrashCursor>();
  const std::string text = request.Param("before");
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto at = Number(text.substr(0, dot), INT64_MAX / 10);
  const auto id = Number(text.substr(dot + 1), INT64_MAX / 10);
  if (!at || !id) return std::nullopt;
  return std::optional<CrashCursor>(CrashCursor{*at, *id});
}

void SendJson(WebAnswer& answer, const nlohmann::json& body) {
  answer.SetContent(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}
void JsonError(WebAnswer& answer, int status, const std::string& why) {
  answer.status = status;
  SendJson(answer, nlohmann::json{{"error", why}});
}

}  // namespace

bool IsCrashGroupId(const std::string& id) {
  if (id == kUnreadableGroup) return true;
  if (id.size() != 16) return false;
  for (char c : id) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

nlohmann::json CrashGroupJson(const CrashGroup& group) {
  nlohmann::json releases = nlohmann::json::array();
  for (const ReleaseCount& release : group.releases) releases.push_back({{"release", release.release}, {"dumps", release.dumps}});
  const bool readable = group.signatureId != kUnreadableGroup;
  return {{"signature_id", group.signatureId},
          {"signature", group.signature},
          {"readable", readable},
          {"module", readable ? nlohmann::json(group.module) : nlohmann::json(nullptr)},
          {"module_version", readable ? nlohmann::json(group.moduleVersion) : nlohmann::json(nullptr)},
          {"code", readable ? nlohmann::json(Hex32(group.code)) : nlohmann::json(nullptr)},
          {"dumps", group.dumps},
          {"clients", group.clients},
          {"first_seen", FormatUtc(group.firstAtMs)},
          {"last_seen", FormatUtc(group.lastAtMs)},
          {"releases", releases},
          {"function", group.function.empty() ? nlohmann::json(nullptr) : nlohmann::json(group.function)},
          {"state", GroupStateName(group.state.kind)},
          {"resolved_in", group.state.kind == GroupStateKind::Resolved ? nlohmann::json(group.state.resolvedIn)
                                                                        : nlohmann::json(nullptr)},
          {"release_named", group.state.releaseNamed},
          {"regressed_in", group.state.regressedIn.empty() ? nlohmann::json(nullptr)
                                                           : nlohmann::json(group.state.regressedIn)}};
}

namespace {

// A dump analysed by the worker has its stack; one not yet analysed shows its frames in the same form,
// module and offset only, the first from the registers and the rest from the scan. A stack recorded
// before frames kept their inlined calls gets an empty list of them, as a frame without any has.
nlohmann::json StackJson(const StoredCrash& crash) {
  if (!crash.stack.empty()) {
    nlohmann::json stack = nlohmann::json::parse(crash.stack, nullptr, false);
    if (stack.is_array()) {
      for (nlohmann::json& frame : stack) {
        if (frame.is_object() && !frame.contains("inlined_into")) frame["inlined_into"] = nlohmann::json::array();
      }
      return stack;
    }
  }
  nlohmann::json stack = nlohmann::json::array();
  for (const std::string& frame : crash.frames) {
    const size_t plus = frame.rfind("+0x");
    const bool inModule = plus != std::string::npos;
    stack.push_back({{"module", inModule ? nlohmann::json(frame.substr(0, plus)) : nlohmann::json(nullptr)},
                     {"offset", inModule ? frame.substr(plus + 1) : frame},
                     {"function", nullptr},
                     {"file", nullptr},
                     {"line", nullptr},
                     {"trust", stack.empty() ? "context" : "scan"},
                     {"inlined_into", nlohmann::json::array()}});
  }
  return stack;
}

std::string JsonText(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// "<b>Depth3</b> crash_sample.c:3 ": the function and its source line, each when known.
std::string FunctionAndSource(const nlohmann::json& at) {
  std::string text;
  const std::string function = JsonText(at.value("function", nlohmann::json()));
  const std::string file = JsonText(at.value("file", nlohmann::json()));
  if (!function.empty()) text += "<b>" + EscapeHtml(function) + "</b> ";
  if (!file.empty()) {
    text += "<span class=\"source\">" + EscapeHtml(file);
    const nlohmann::json number = at.value("line", nlohmann::json());
    if (number.is_number_unsigned()) text += ":" + std::to_string(number.get<uint64_t>());
    text += "</span> ";
  }
  return text;
}

// "Depth3 crash_sample.c:3 sample.exe+0x1005 cfi", then, under it, each function its code was inlined
// into with the line of that call, outward to the function the code is really in.
std::string FrameLine(const nlohmann::json& frame) {
  const std::string module = JsonText(frame.value("module", nlohmann::json()));
  const std::string offset = JsonText(frame.value("offset", nlohmann::json()));
  std::string line = FunctionAndSource(frame) + "<code>" + EscapeHtml(module.empty() ? offset : module + "+" + offset) +
                     "</code> <span class=\"trust\">" + EscapeHtml(JsonText(frame.value("trust", nlohmann::json()))) +
                     "</span>";
  const nlohmann::json inlined = frame.value("inlined_into", nlohmann::json::array());
  if (inlined.is_array() && !inlined.empty()) {
    line += "<ul class=\"inlined\">";
    for (const nlohmann::json& call : inlined) {
      if (call.is_object()) line += "<li>inlined into " + FunctionAndSource(call) + "</li>";
    }
    line += "</ul>";
  }
  return line;
}

// A group all of whose dumps came from the newest release the collector has seen (of every run and
// dump it holds, not only of the groups shown): it first appeared there.
bool NewInRelease(const CrashGroup& group, const std::optional<std::string>& newest) {
  if (!newest || group.releases.empty()) return false;
  for (const ReleaseCount& release : group.releases) {
    if (release.release != *newest) return false;
  }
  return true;
}

// A group as the crash API gives it: with the release it is new in, when it is.
nlohmann::json GroupJson(const CrashGroup& group, const std::optional<std::string>& newest) {
  nlohmann::json json = CrashGroupJson(group);
  json["new_in_release"] = NewInRelease(group, newest) ? nlohmann::json(*newest) : nlohmann::json(nullptr);
  return json;
}

nlohmann::json CrashJson(const StoredCrash& crash) {
  return {{"id", crash.id},
          {"received_at", FormatUtc(crash.receivedAtMs)},
          {"peer", crash.peer},
          {"cid", crash.cid},
          {"csid", crash.csid},
          {"product", crash.product},
          {"version", crash.version},
          {"dump_bytes", crash.dumpBytes},
          {"readable", crash.readable},
          {"problem", crash.readable ? nlohmann::json(nullptr) : nlohmann::json(crash.problem)},
          {"frames", crash.frames},
          {"stack", StackJson(crash)},
          {"os", crash.os},
          {"cpu", crash.cpu},
          // A file dropped by a bound on the dump files is not offered; the row and its counts stay.
          {"dump", crash.dumpDroppedAtMs != 0 ? nlohmann::json(nullptr)
                                              : nlohmann::json("/dumps/" + std::to_string(crash.id))},
          {"dump_dropped_at", crash.dumpDroppedAtMs != 0 ? nlohmann::json(FormatUtc(crash.dumpDroppedAtMs))
                                                         : nlohmann::json(nullptr)}};
}

std::string ReleasesText(const std::vector<ReleaseCount>& releases) {
  std::string text;
  for (size_t i = 0; i < releases.size() && i < kReleasesShown; ++i) {
    if (!text.empty()) text += ", ";
    text += (releases[i].release.empty() ? "(none)" : releases[i].release) + " (" + std::to_string(releases[i].dumps) + ")";
  }
  if (releases.size() > kReleasesShown) text += ", " + std::to_string(releases.size() - kReleasesShown) + " more";
  return text;
}

// The state as a cell shows it: "resolved in 3.1.0.5", "unresolved (regressed in 3.1.0.6)".
std::string StateText(const GroupState& state) {
  std::string text(GroupStateName(state.kind));
  if (state.kind == GroupStateKind::Resolved && !state.resolvedIn.empty()) {
    text += " in " + state.resolvedIn + (state.releaseNamed ? "" : " (every release seen then)");
  }
  if (!state.regressedIn.empty()) text += " (regressed in " + state.regressedIn + ")";
  return text;
}

// The buttons post the change as JSON from this page, which is what the admin listener's write check
// admits (same origin, application/json); a failure is shown beside them.
const char kStateScript[] =
    "<script>\n"
    "async function setState(id, state, release) {\n"
    "  const body = {state: state};\n"
    "  if (release) body.release = release;\n"
    "  const answer = await fetch('/api/crashes/' + id + '/state', {method: 'POST',\n"
    "    headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});\n"
    "  if (answer.ok) { location.reload(); return; }\n"
    "  const shown = document.getElementById('state-error');\n"
    "  shown.textContent = 'Not changed: ' + answer.status + ' ' + await answer.text();\n"
    "}\n"
    "function resolveIn(id) {\n"
    "  const field = document.getElementById('release-' + id);\n"
    "  setState(id, 'resolved', field && field.value ? field.value : null);\n"
    "}\n"
    "</script>\n";

std::string StateButtons(const CrashGroup& group) {
  const std::string id = EscapeHtml(group.signatureId);
  std::string html = "<span class=\"state-buttons\">";
  if (group.state.kind != GroupStateKind::Resolved) {
    html += "<input id=\"release-" + id + "\" size=\"10\" placeholder=\"release\" aria-label=\"fixed in release\">" +
            "<button class=\"resolve\" onclick=\"resolveIn('" + id + "')\">Resolve</button>";
  }
  if (group.state.kind != GroupStateKind::Unresolved) {
    html += "<button class=\"reopen\" onclick=\"setState('" + id + "', 'unresolved')\">Reopen</button>";
  }
  if (group.state.kind != GroupStateKind::Ignored) {
    html += "<button class=\"ignore\" onclick=\"setState('" + id + "', 'ignored')\">Ignore</button>";
  }
  return html + "</span>";
}

std::string GroupsPage(const std::vector<CrashGroup>& groups, GroupStateKind shown,
                       const std::optional<std::string>& newest) {
  std::string html = Head("QORA crashes");
  html += kStateScript;
  html += "<p><a href=\"/\">Run health</a></p>\n<p id=\"state-filter\">Show:";
  for (GroupStateKind kind : {GroupStateKind::Unresolved, GroupStateKind::Resolved, GroupStateKind::Ignored}) {
    const std::string name(GroupStateName(kind));
    html += kind == shown ? " <strong>" + name + "</strong>" : " <a href=\"/crashes?state=" + name + "\">" + name + "</a>";
  }
  html += "</p>\n<p id=\"state-error\" class=\"unreadable\"></p>\n<table id=\"crash-groups\">\n<tr><th>Signature</th>"
          "<th>State</th><th>Dumps</th><th>Clients affected</th><th>First seen (UTC)</th><th>Last seen (UTC)</th>"
          "<th>Releases</th><th>Change</th></tr>\n";
  for (const CrashGroup& group : groups) {
    const bool readable = group.signatureId != kUnreadableGroup;
    html += "<tr><td><a href=\"/crashes/" + EscapeHtml(group.signatureId) + "\"" +
            (readable ? "" : " class=\"unreadable\"") + "><code>" +
            EscapeHtml(readable ? group.signature : "unreadable dumps") + "</code></a>" +
            (NewInRelease(group, newest) ? " <span class=\"new-in-release\">new in " + EscapeHtml(*newest) + "</span>" : "") +
            "</td><td class=\"state\">" +
            EscapeHtml(StateText(group.state)) + "</td><td class=\"dumps\">" + std::to_string(group.dumps) +
            "</td><td>" + std::to_string(group.clients) + "</td><td>" + FormatUtc(group.firstAtMs) + "</td><td>" +
            FormatUtc(group.lastAtMs) + "</td><td>" + EscapeHtml(ReleasesText(group.releases)) + "</td><td>" +
            StateButtons(group) + "</td></tr>\n";
  }
  return html + "</table>\n</body></html>\n";
}

std::string GroupPage(const CrashGroup& group, const CrashPage& page, const std::vector<GroupHistoryEntry>& history) {
  const bool readable = group.signatureId != kUnreadableGroup;
  std::string html = Head(!group.function.empty() ? group.function : readable ? "Crash " + group.signature : "Unreadable dumps");
  html += kStateScript;
  html += "<p><a href=\"/crashes\">All crashes</a></p>\n<p id=\"state-error\" class=\"unreadable\"></p>\n"
          "<table id=\"crash-group\">\n<tr><th>State</th><td class=\"state\">" + EscapeHtml(StateText(group.state)) +
          " " + StateButtons(group) + "</td></tr>\n";
  if (readable) {
    html += "<tr><th>Module</th><td>" + EscapeHtml(group.module) + "</td></tr>\n" +
            (group.function.empty() ? "" : "<tr><th>Function</th><td>" + EscapeHtml(group.function) + "</td></tr>\n") +
            "<tr><th>Version</th><td>" +
            EscapeHtml(group.moduleVersion) + "</td></tr>\n<tr><th>Exception code</th><td>" + Hex32(group.code) +
            "</td></tr>\n";
  } else {
    html += "<tr><th>Note</th><td class=\"unreadable\">These dumps broke the format's rules; nothing in them is "
            "shown or trusted. Download one to look at it.</td></tr>\n";
  }
  html += "<tr><th>Dumps</th><td>" + std::to_string(group.dumps) + "</td></tr>\n<tr><th>Clients affected</th><td>" +
          std::to_string(group.clients) + "</td></tr>\n<tr><th>First seen (UTC)</th><td>" + FormatUtc(group.firstAtMs) +
          "</td></tr>\n<tr><th>Last seen (UTC)</th><td>" + FormatUtc(group.lastAtMs) +
          "</td></tr>\n<tr><th>Releases</th><td>" + EscapeHtml(ReleasesText(group.releases)) + "</td></tr>\n</table>\n";
  html += "<h2>Dumps</h2>\n<table id=\"crashes\">\n<tr><th>Received (UTC)</th><th>Client id</th><th>Session id</th>"
          "<th>Version</th><th>System</th><th>" + std::string(readable ? "Frames" : "Problem") +
          "</th><th>Dump</th></tr>\n";
  for (const StoredCrash& crash : page.crashes) {
    std::string detail;
    if (crash.readable) {
      detail = "<ol>";
      for (const nlohmann::json& frame : StackJson(crash)) detail += "<li>" + FrameLine(frame) + "</li>";
      detail += "</ol>";
    } else {
      detail = "<span class=\"unreadable\">" + EscapeHtml(crash.problem) + "</span>";
    }
    html += "<tr><td>" + FormatUtc(crash.receivedAtMs) + "</td><td>" + EscapeHtml(crash.cid) + "</td><td>" +
            EscapeHtml(crash.csid) + "</td><td>" + EscapeHtml(crash.version) + "</td><td>" +
            EscapeHtml(crash.readable ? crash.os + " " + crash.cpu : "") + "</td><td>" + detail +
            "</td><td>" +
            (crash.dumpDroppedAtMs != 0
                 ? std::to_string(crash.dumpBytes) + " bytes, <span class=\"dropped\">file dropped " +
                       FormatUtc(crash.dumpDroppedAtMs) + "</span>"
                 : "<a href=\"/dumps/" + std::to_string(crash.id) + "\">" + std::to_string(crash.dumpBytes) +
                       " bytes</a>") +
            "</td></tr>\n";
  }
  html += "</table>\n<h2>History of its state</h2>\n<table id=\"state-history\">\n<tr><th>When (UTC)</th>"
          "<th>From</th><th>To</th><th>Release</th><th>By</th></tr>\n";
  for (const GroupHistoryEntry& entry : history) {
    html += "<tr><td>" + FormatUtc(entry.atMs) + "</td><td>" + EscapeHtml(entry.oldState) + "</td><td>" +
            EscapeHtml(entry.newState) + "</td><td>" + EscapeHtml(entry.release) + "</td><td>" +
            EscapeHtml(entry.cause) + "</td></tr>\n";
  }
  html += "</table>\n";
  if (page.next) {
    html += "<p><a id=\"older\" href=\"/crashes/" + EscapeHtml(group.signatureId) + "?before=" +
            CursorText(*page.next) + "\">Older dumps</a></p>\n";
  }
  return html + "</body></html>\n";
}

}  // namespace

void AddCrashPages(RouteTable& routes, CrashReader& reader) {
  routes.Get("/crashes", [&reader](const WebRequest& request, WebAnswer& answer) {
    const std::optional<GroupStateKind> state =
        request.HasParam("state") ? ParseGroupStateName(request.Param("state")) : GroupStateKind::Unresolved;
    if (!state) {
      answer.status = 400;
      return answer.SetContent("state must be unresolved, resolved or ignored\n", "text/plain");
    }
    const std::vector<CrashGroup> groups = reader.Groups(kGroupsShown, *state);
    answer.SetContent(GroupsPage(groups, *state, reader.NewestRelease()), "text/html; charset=utf-8");
  }, kHeavyRead);
  routes.Get("/crashes/", [&reader](const WebRequest& request, WebAnswer& answer) {
    const std::string id = Segment(request);
    const auto before = ReadCursor(request);
    if (!IsGroupId(id) || !before) {
      answer.status = 404;
      return;
    }
    const std::optional<CrashGroup> group = reader.Group(id);
    if (!group) {
      const std::optional<std::string> moved = reader.MovedTo(id);
      answer.status = moved ? 308 : 404;
      if (moved) answer.SetHeader("Location", "/crashes/" + *moved);
      return;
    }
    answer.SetContent(GroupPage(*group, reader.CrashesOf(id, kCrashesPerPage, *before), reader.History(id, kHistoryShown)),
                      "text/html; charset=utf-8");
  }, kHeavyRead);
  routes.Get("/dumps/", [&reader](const WebRequest& request, WebAnswer& answer) {
    const std::optional<int64_t> id = Number(Segment(request), INT64_MAX / 10);
    if (!id) {
      answer.status = 404;
      return;
    }
    CrashReader::DumpFetch dump = reader.Fetch(*id);
    if (dump.state == CrashReader::DumpFetch::State::NoSuchCrash) {
      answer.status = 404;
      return;
    }
    if (dump.state == CrashReader::DumpFetch::State::FileGone) {
      // The crash is known and counted; only its file went (a bound on the dump files, or a hand).
      answer.status = 410;
      answer.SetContent(dump.droppedAtMs != 0 ? "this dump's file was dropped at " + FormatUtc(dump.droppedAtMs) +
                                                    " to keep the dump files within their bounds; its row and "
                                                    "counts remain\n"
                                              : "this dump's file is gone; its row and counts remain\n",
                        "text/plain; charset=utf-8");
      return;
    }
    answer.SetHeader("Content-Disposition", "attachment; filename=\"crash-" + std::to_string(*id) + ".dmp\"");
    answer.SetContent(std::move(dump.bytes), "application/octet-stream");
  }, kHeavyRead);
  routes.Get("/api/crashes", [&reader](const WebRequest& request, WebAnswer& answer) {
    const std::optional<int64_t> limit = ReadLimit(request, kDefaultLimit);
    if (!limit) return JsonError(answer, 400, "limit must be a whole number from 1 to 1000");
    std::optional<GroupStateKind> state;
    if (request.HasParam("state")) {
      state = ParseGroupStateName(request.Param("state"));
      if (!state) return JsonError(answer, 400, "state must be unresolved, resolved or ignored");
    }
    nlohmann::json groups = nlohmann::json::array();
    const std::optional<std::string> newest = reader.NewestRelease();
    for (const CrashGroup& group : reader.Groups(*limit, state)) groups.push_back(GroupJson(group, newest));
    SendJson(answer, nlohmann::json{{"groups", groups}});
  }, kHeavyRead);
  routes.Get("/api/crashes/", [&reader](const WebRequest& request, WebAnswer& answer) {
    const std::string id = Segment(request);
    const std::optional<int64_t> limit = ReadLimit(request, kDefaultLimit);
    if (!limit) return JsonError(answer, 400, "limit must be a whole number from 1 to 1000");
    const auto before = ReadCursor(request);
    if (!before) return JsonError(answer, 400, "before must be the next value of an earlier answer");
    const std::optional<CrashGroup> group = IsGroupId(id) ? reader.Group(id) : std::nullopt;
    if (!group) {
      const std::optional<std::string> moved = IsGroupId(id) ? reader.MovedTo(id) : std::nullopt;
      if (!moved) return JsonError(answer, 404, "no crash has that signature id");
      answer.SetHeader("Location", "/api/crashes/" + *moved);
      return JsonError(answer, 308, "its dumps moved to group " + *moved);
    }
    const CrashPage page = reader.CrashesOf(id, *limit, *before);
    nlohmann::json body = GroupJson(*group, reader.NewestRelease());
    nlohmann::json history = nlohmann::json::array();
    for (const GroupHistoryEntry& entry : reader.History(id, kHistoryShown)) {
      history.push_back({{"at", FormatUtc(entry.atMs)}, {"old_state", entry.oldState}, {"new_state", entry.newState},
                         {"release", entry.release}, {"cause", entry.cause}});
    }
    body["history"] = history;
    nlohmann::json crashes = nlohmann::json::array();
    for (const StoredCrash& crash : page.crashes) crashes.push_back(CrashJson(crash));
    body["crashes"] = crashes;
    body["next"] = page.next ? nlohmann::json(CursorText(*page.next)) : nlohmann::json(nullptr);
    SendJson(answer, body);
  }, kHeavyRead);
}

}  // namespace qora::collector
