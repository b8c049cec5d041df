#include "reporting/monitor_request.h"

#include "common/protocol/monitor_contract.h"

namespace qora {
namespace {

void AppendField(RequestText& request, const char* separator, const char* key, const char* value) {
  AppendBounded(request, separator);
  AppendBounded(request, key);
  AppendBounded(request, "=");
  AppendBounded(request, value);
}

}  // namespace

const char* BuildMonitorRequest(const char* csid, const char* cid, const char* event, RequestText& request,
                                const char* extra) {
  CopyBounded(request, "GET ");
  AppendBounded(request, kMonitorPath);
  AppendField(request, "?", kCidKey, cid);
  AppendField(request, "&", kCsidKey, csid);
  AppendField(request, "&", kEventKey, event);
  AppendField(request, "&", kExtraKey, extra);
  AppendBounded(request, " HTTP/1.0\r\n\r\n");
  return request.chars;
}

}  // namespace qora
