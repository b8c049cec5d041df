#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qora::collector {

// One request as the pages and endpoints in web/ see it. The HTTP library stays behind http/: what a
// handler needs arrives here already parsed, and nothing here refers to a thread or a socket.
struct WebRequest {
  std::string method;  // "GET" or "HEAD"; "POST" or "PUT" only on a route registered for it
  std::string path;    // decoded, without the query
  std::string target;  // as sent, path and query, for the parsers that read the query bytes themselves
  std::vector<std::pair<std::string, std::string>> params;   // the decoded query, in the order sent
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;  // a POST route's body, read in full under its limit; empty otherwise
  int64_t receivedAtMs = 0;  // UTC, when the head was complete
  std::string peer;  // the sender's address; the forwarded one when it came through a trusted proxy

  bool HasParam(std::string_view key) const;
  // The first value of the key; empty when it is absent.
  std::string Param(std::string_view key) const;
  // The first header of that name, compared without case; empty when it is absent.
  std::string Header(std::string_view name) const;
};

// Hands a body on piece by piece; `write` returns false once the peer is gone or too slow, and then
// the stream stops.
using BodyPieceSink = std::function<bool(std::string_view piece)>;
using BodyStream = std::function<void(const BodyPieceSink& write)>;

// What a handler answers. Status 200 with no body unless it says otherwise; the connection is closed
// after the answer (a trusted proxy's may carry its next request), and HEAD is answered without the
// body.
struct WebAnswer {
  int status = 200;
  std::string body;
  // A body too large to build in memory (an export): written after the head, which then has no
  // Content-Length (the end of the connection ends the body, so it is always closed). Takes the place
  // of `body`.
  BodyStream stream;
  // The stream's length when it is known beforehand (a stored file): sent as its Content-Length, also
  // in the answer to HEAD, so that a client can tell a whole file from one cut short.
  std::optional<uint64_t> streamLength;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type and Content-Length

  void SetContent(std::string content, std::string type);
  void SetHeader(std::string name, std::string value);
};

// Runs on a worker thread. An exception it throws becomes a plain 500 with no detail.
using WebHandler = std::function<void(const WebRequest&, WebAnswer&)>;

}  // namespace qora::collector
