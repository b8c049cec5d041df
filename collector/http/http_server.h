#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/scoped_fd.h"
#include "http/http_service.h"
#include "http/route_table.h"
#include "http/service_metrics.h"

namespace qora::collector {

// One listener: its open sockets (several sharing one port, each read by a thread of its own), the
// routes it serves, and what its connections may hold.
struct ListenerPlan {
  std::vector<ScopedFd> sockets;
  const RouteTable* routes = nullptr;
  SurfaceSettings surface;
  size_t workers = 64;           // threads that answer its requests
  size_t maxConnections = 4096;  // open at once
  size_t maxPerPeer = 64;        // open at once from one address
  std::vector<std::string> unboundedPeers;  // exempt from maxPerPeer: trusted proxies carry many senders
  // How long a trusted proxy's connection kept open may wait for its next request.
  std::chrono::milliseconds keptOpenIdle{75000};
  // Upload bodies read into memory at once, and the bytes they may hold together from their head to
  // their answer (never less than the largest body a route takes).
  size_t maxBodies = 128;
  size_t bodyMemory = size_t{256} << 20;
};

// The collector's HTTP server: for each listener, the connection fronts that accept and read heads,
// the workers that answer, and the budgets they share. Each listener has a budget and workers of its
// own, so what senders hold on the public port never keeps the team out of the admin port, not even
// from the same address.
class HttpServer {
 public:
  HttpServer(std::vector<ListenerPlan> listeners, std::chrono::milliseconds headTimeout, ServiceMetrics& metrics,
             HttpService::RejectionSink rejected);
  ~HttpServer();  // Stop(), if it was not
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Starts serving on threads of its own.
  void Start();
  // Accepts what already waits, closes the ports, and returns once every request in hand is answered.
  void Stop();

  // What the metrics show of the connections and queues, over all listeners.
  ServiceMetrics::Gauges Gauges() const;

 private:
  struct Listener;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::thread> serving_;
  bool stopped_ = false;
};

}  // namespace qora::collector
