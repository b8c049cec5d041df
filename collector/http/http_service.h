#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>

#include "http/received_request.h"
#include "http/route_table.h"

namespace qora::collector {

// Parses requests whose heads the connection front has already read, runs the matching route of the
// table, and writes its answer. Every answer closes its connection.
class HttpService : private httplib::Server {
 public:
  // Told of every request refused as malformed, oversized or invalid (400, 414, 431).
  using RejectionSink = std::function<void(int status, int64_t receivedAtMs)>;

  HttpService(const RouteTable& routes, RejectionSink rejected);

  // Answers the request on its socket. The caller closes the socket afterwards.
  void Answer(const ReceivedRequest& request);

 private:
  RejectionSink rejected_;
};

}  // namespace qora::collector
