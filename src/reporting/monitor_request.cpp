#include "reporting/monitor_request.h"

namespace qora {

const char* BuildMonitorRequest(const char* csid, const char* cid, const char* event, RequestText& request) {
  CopyBounded(request, "GET /catalog/qora_monitor_submit.php?cid=");
  AppendBounded(request, cid);
  AppendBounded(request, "&csid=");
  AppendBounded(request, csid);
  AppendBounded(request, "&event=");
  AppendBounded(request, event);
  AppendBounded(request, "&extra=");  // the extra value is always empty
  AppendBounded(request, " HTTP/1.0\r\n\r\n");
  return request.chars;
}

}  // namespace qora
