#include "http/http_service.h"

#include <sys/socket.h>

#include "http/request_stream.h"

namespace qora::collector {
namespace {

thread_local RequestContext current;

bool IsRejection(int status) { return status == 400 || status == 414 || status == 431; }

std::string RefusalText(int status) {
  const char* reason = status == 414 ? "URI Too Long" : "Request Header Fields Too Large";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

const RequestContext& CurrentRequest() { return current; }

HttpService::HttpService(RejectionSink rejected) : rejected_(std::move(rejected)) {
  set_error_handler(HandlerWithResponse([this](const httplib::Request&, httplib::Response& response) {
    if (IsRejection(response.status)) rejected_(response.status);
    return HandlerResponse::Unhandled;  // keep whatever body the handler gave
  }));
}

void HttpService::Answer(const ReceivedRequest& request) {
  current = RequestContext{request.receivedAtMs, request.peer};
  RequestStream stream(request);
  if (request.refuseWith != 0) {
    // The head broke a limit before it was whole, so there is nothing for the library to parse.
    rejected_(request.refuseWith);
    const std::string refusal = RefusalText(request.refuseWith);
    stream.write(refusal.data(), refusal.size());
    return;
  }
  bool connectionClosed = false;
  process_request(stream, true, connectionClosed, nullptr);
}

}  // namespace qora::collector
