#include "http/http_service.h"

#include <sys/socket.h>

#include <iostream>

#include "http/request_stream.h"

namespace qora::collector {
namespace {

thread_local RequestContext current;
// The streamed body the handler of the current request asked for, if any.
thread_local BodyWriter pendingBody;

bool IsRejection(int status) { return status == 400 || status == 414 || status == 431; }

std::string RefusalText(int status) {
  const char* reason = status == 414 ? "URI Too Long" : "Request Header Fields Too Large";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

const RequestContext& CurrentRequest() { return current; }

void StreamBody(httplib::Response& response, const std::string& contentType, BodyWriter writer) {
  // The library's own provider loop never runs here (it serves no socket of its own), so it only
  // makes the head go out without a length; the body follows in Answer.
  response.set_content_provider(contentType, [](size_t, httplib::DataSink& sink) {
    sink.done();
    return true;
  });
  pendingBody = std::move(writer);
}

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
  pendingBody = nullptr;
  const bool answered = process_request(stream, true, connectionClosed, nullptr);
  BodyWriter body = std::move(pendingBody);
  pendingBody = nullptr;
  if (answered && body && request.socket >= 0) {
    try {
      body([&stream](const char* data, size_t size) { return stream.write(data, size) == static_cast<ssize_t>(size); });
    } catch (const std::exception& error) {
      // The head is out already: the peer sees a body cut short, which is all that can be said now.
      std::cerr << "qora-collector: a streamed answer broke off: " << error.what() << "\n";
    }
  }
}

}  // namespace qora::collector
