#include "http/answer_writer.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace qora::collector {
namespace {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
  }
}

std::string_view OneLine(std::string_view value) { return value.substr(0, value.find_first_of("\r\n")); }

}  // namespace

std::string FormatAnswer(const WebAnswer& answer, bool withBody, bool keepOpen) {
  const int status = answer.status >= 100 && answer.status <= 999 ? answer.status : 500;
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  if (!answer.contentType.empty()) {
    text += "Content-Type: ";
    text += OneLine(answer.contentType);
    text += "\r\n";
  }
  // 204 carries no body and no length.
  if (status != 204 && !answer.stream) text += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  if (status != 204 && answer.stream && answer.streamLength) {
    text += "Content-Length: " + std::to_string(*answer.streamLength) + "\r\n";
  }
  for (const auto& [name, value] : answer.headers) {
    text += OneLine(name);
    text += ": ";
    text += OneLine(value);
    text += "\r\n";
  }
  text += keepOpen ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  if (withBody && status != 204) text += answer.body;
  return text;
}

bool SendBefore(int socket, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t put = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0) {
      sent += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd wait{socket, POLLOUT, 0};
      const int ready = poll(&wait, 1, static_cast<int>(left));
      if (ready < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace qora::collector
