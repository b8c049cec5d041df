#include <chrono>
#include <strings.h>

#include "alerts/state_change_body.h"
#include "web/crash_routes.h"

namespace qora::collector {
namespace {

constexpr char kStatePath[] = "/api/crashes/*/state";

void SendJson(WebAnswer& answer, int status, const nlohmann::json& body) {
  answer.status = status;
  answer.SetContent(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// The request's one value of a header; `twice` is set when it came more than once, which leaves its
// value ambiguous (a proxy and the server may each read another one).
std::optional<std::string_view> OneHeader(const WebRequest& request, std::string_view name, bool& twice) {
  std::optional<std::string_view> value;
  for (const auto& [field, text] : request.headers) {
    if (field.size() != name.size() || strncasecmp(field.data(), name.data(), name.size()) != 0) continue;
    if (value) twice = true;
    value = text;
  }
  return value;
}

// The group id in "/api/crashes/<id>/state".
std::string GroupIdOf(const std::string& path) {
  const size_t end = path.rfind('/');
  const size_t start = path.rfind('/', end - 1) + 1;
  return path.substr(start, end - start);
}

}  // namespace

void AddCrashStateEndpoint(RouteTable& routes, CrashWriter& writer, CrashReader& reader, const AdminSite& site) {
  routes.Post(kStatePath, BodyLimit{kMaxStateChangeBytes, std::chrono::seconds(10)},
              [&writer, &reader](const WebRequest& request, WebAnswer& answer) {
                const std::string id = GroupIdOf(request.path);
                if (!IsCrashGroupId(id)) return SendJson(answer, 404, {{"error", "no crash has that signature id"}});
                const StateChangeReading reading = ReadStateChange(request.body);
                if (!reading.change) return SendJson(answer, 400, {{"error", reading.why}});
                const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
                if (!writer.ChangeState(id, *reading.change, nowMs)) {
                  return SendJson(answer, 404, {{"error", "no crash has that signature id"}});
                }
                const std::optional<CrashGroup> group = reader.Group(id);
                if (!group) return SendJson(answer, 404, {{"error", "no crash has that signature id"}});
                SendJson(answer, 200, CrashGroupJson(*group));
              });
  // On the head, before a byte of the body is read: a write another site's page could have sent is
  // never carried out, whatever its body says.
  routes.AddAdmissionCheck(kStatePath, [site](const WebRequest& head) -> std::optional<WebAnswer> {
    bool twice = false;
    WriteRequestHeaders headers;
    headers.origin = OneHeader(head, "Origin", twice);
    headers.referer = OneHeader(head, "Referer", twice);
    headers.host = OneHeader(head, "Host", twice);
    headers.contentType = OneHeader(head, "Content-Type", twice);
    WebAnswer refused;
    if (twice) {
      refused.status = 400;
      refused.SetContent("{\"error\":\"a header of the write came twice\"}", "application/json");
      return refused;
    }
    const std::optional<WriteRefusal> refusal = CheckAdminWrite(headers, site);
    if (!refusal) return std::nullopt;
    refused.status = *refusal == WriteRefusal::NotJson ? 415 : 403;
    refused.SetContent(nlohmann::json{{"error", std::string(WriteRefusalText(*refusal))}}.dump(), "application/json");
    return refused;
  });
}

}  // namespace qora::collector
