#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>

#include "http/received_request.h"

namespace qora::collector {

// What a handler knows about the request it serves, beyond what the HTTP library parsed.
struct RequestContext {
  int64_t receivedAtMs = 0;
  std::string peer;
};

// The request the calling worker thread is answering.
const RequestContext& CurrentRequest();

// A body too large to build in memory: `writer` hands it on piece by piece through `write`, which
// returns false once the peer is gone (then the writer stops). It runs after the head is out, and the
// answer has no length: it ends when the connection closes, as every answer here does.
using BodyPieceSink = std::function<bool(const char* data, size_t size)>;
using BodyWriter = std::function<void(const BodyPieceSink& write)>;
void StreamBody(httplib::Response& response, const std::string& contentType, BodyWriter writer);

// The HTTP library's parsing, routing and answer writing, fed with requests whose heads the
// connection front has already read. Every answer closes its connection.
class HttpService : public httplib::Server {
 public:
  // Told of every request refused as malformed, oversized or invalid (400, 414, 431).
  using RejectionSink = std::function<void(int status)>;

  explicit HttpService(RejectionSink rejected);

  // Answers the request on its socket. The caller closes the socket afterwards.
  void Answer(const ReceivedRequest& request);

 private:
  RejectionSink rejected_;
};

}  // namespace qora::collector
