// libFuzzer: arbitrary bytes through the request head scan and parse, the Basic authorization check,
// the monitor event checks, the repair query reading and the time parsing. Beyond the sanitizers' own checks, what each accepts must keep
// the rules it promises, and the request's parameters and the event parser decode a query alike.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "events/monitor_event.h"
#include "events/query_text.h"
#include "events/repair_report.h"
#include "events/utc_time.h"
#include "http/basic_auth.h"
#include "http/request_head.h"
#include "http/request_parse.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qora;
  using namespace qora::collector;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const HeadScan scan = ScanRequestHead(bytes);
  if (scan.state == HeadState::Complete) {
    Require(scan.length <= bytes.size());
    Require(bytes.substr(0, bytes.find('\n')).size() <= kRequestLineLimit + 1);
    if (const auto head = ParseRequestHead(bytes.substr(0, scan.length))) {
      Require(!head->target.empty() && head->target.front() == '/');
      Require(!head->contentLength || head->hasBody == (*head->contentLength > 0) || head->chunked);
      for (const auto& [name, value] : head->headers) {
        Require(value.find('\n') == std::string::npos && value.find('\r') == std::string::npos);
      }
      // Only an HTTP/1.1 sender keeps its connection.
      Require(!head->persistent || bytes.substr(0, bytes.find('\n')).find("HTTP/1.1") != std::string_view::npos);
      // The handlers' parameters and the event parser read a query by one rule.
      if (const auto event = ParseMonitorQuery(QueryOf(head->target))) {
        for (const auto& [key, value] : head->params) {
          if (key == "extra") Require(value == event->extra);
        }
      }
    }
  }
  if (const auto decoded = DecodeBase64(bytes)) Require(decoded->size() * 4 <= bytes.size() * 3);
  BasicAuthorizationMatches(bytes, "admin", "pw");

  const std::string_view line = bytes.substr(0, bytes.find('\n'));
  const std::string_view target = line.substr(line.find(' ') == std::string_view::npos ? 0 : line.find(' ') + 1);
  const std::string_view query = QueryOf(target.substr(0, target.find(' ')));
  if (const auto event = ParseMonitorQuery(query)) {
    Require(IsValidId(event->cid) && IsValidId(event->csid) && IsValidEventName(event->event));
    Require(event->cid.size() <= kLongestId && event->event.size() <= 8 + kLongestEventSuffix);
  }
  if (const auto report = ParseRepairQuery(query)) {
    Require(report->fileName.size() <= query.size());
  }
  if (const auto at = ParseUtc(bytes)) {
    Require(ParseUtc(FormatUtc(*at)) == at);  // what it reads, it can write and read back
  }
  return 0;
}
