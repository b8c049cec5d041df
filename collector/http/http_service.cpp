#include "http/http_service.h"

#include <sys/socket.h>

#include "http/request_stream.h"

namespace qora::collector {
namespace {

// The request being answered on this worker, for the bridge from the library's handlers.
thread_local const ReceivedRequest* current = nullptr;

bool IsRejection(int status) { return status == 400 || status == 414 || status == 431; }

std::string RefusalText(int status) {
  const char* reason = status == 414 ? "URI Too Long" : "Request Header Fields Too Large";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

WebRequest ToWebRequest(const httplib::Request& request) {
  WebRequest web;
  web.method = request.method;
  web.path = request.path;
  web.target = request.target;
  for (const auto& [key, value] : request.params) web.params.emplace_back(key, value);
  for (const auto& [name, value] : request.headers) web.headers.emplace_back(name, value);
  web.body = request.body;
  if (current != nullptr) {
    web.receivedAtMs = current->receivedAtMs;
    web.peer = current->peer;
  }
  return web;
}

void FromWebAnswer(const WebAnswer& answer, httplib::Response& response) {
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (!answer.contentType.empty() || !answer.body.empty()) response.set_content(answer.body, answer.contentType);
}

}  // namespace

HttpService::HttpService(const RouteTable& routes, RejectionSink rejected) : rejected_(std::move(rejected)) {
  for (const auto& [path, route] : routes.routes()) {
    const WebHandler handler = route.handler;
    const auto bridge = [handler](const httplib::Request& request, httplib::Response& response) {
      WebAnswer answer;
      handler(ToWebRequest(request), answer);
      FromWebAnswer(answer, response);
    };
    // The library takes each path as a regular expression; a path ending in "/" serves one segment
    // below it as well (see RouteTable).
    const std::string pattern = path.size() > 1 && path.back() == '/' ? path + "[^/]*" : path;
    if (route.method == "POST") {
      Post(pattern, bridge);
    } else {
      Get(pattern, bridge);
    }
  }
  set_error_handler(HandlerWithResponse([this](const httplib::Request&, httplib::Response& response) {
    if (IsRejection(response.status)) rejected_(response.status, current != nullptr ? current->receivedAtMs : 0);
    return HandlerResponse::Unhandled;  // keep whatever body the handler gave
  }));
}

void HttpService::Answer(const ReceivedRequest& request) {
  current = &request;
  RequestStream stream(request);
  if (request.refuseWith != 0) {
    // The head broke a limit before it was whole, so there is nothing for the library to parse.
    rejected_(request.refuseWith, request.receivedAtMs);
    const std::string refusal = RefusalText(request.refuseWith);
    stream.write(refusal.data(), refusal.size());
  } else {
    bool connectionClosed = false;
    process_request(stream, true, connectionClosed, nullptr);
  }
  current = nullptr;
}

}  // namespace qora::collector
