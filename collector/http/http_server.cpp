#include "http/http_server.h"

#include <algorithm>

#include "http/connection_front.h"
#include "http/request_workers.h"

namespace qora::collector {
namespace {

// The largest body a route of the table reads into memory: however many bodies the memory bound lets
// in, one of these must fit.
size_t LargestBody(const RouteTable& routes) {
  size_t largest = 0;
  for (const auto& [path, route] : routes.routes()) {
    if (route.TakesBody() && !route.sink) largest = std::max(largest, route.body.maxBytes);
  }
  return largest;
}

}  // namespace

struct HttpServer::Listener {
  std::string surface;  // its name in the metrics
  std::vector<ScopedFd> sockets;  // until the fronts take them
  ConnectionBudget budget;
  std::vector<std::unique_ptr<ConnectionFront>> fronts;
  std::unique_ptr<HttpService> service;
  std::unique_ptr<RequestWorkers> workers;
};

HttpServer::HttpServer(std::vector<ListenerPlan> plans, std::chrono::milliseconds headTimeout, ServiceMetrics& metrics,
                       HttpService::RejectionSink rejected) {
  for (ListenerPlan& plan : plans) {
    auto listener = std::make_unique<Listener>();
    Listener& self = *listener;
    self.surface = plan.surface.name;
    self.budget.maxConnections = plan.maxConnections;
    self.budget.maxPerPeer = plan.maxPerPeer;
    self.budget.unboundedPeers = plan.unboundedPeers;
    self.budget.bodies.maxBodies = plan.maxBodies;
    self.budget.bodies.maxBytes = std::max(plan.bodyMemory, LargestBody(*plan.routes));
    // Any of the listener's acceptors may take a freed place, so all of them hear of it.
    self.budget.freed = [&self] {
      for (auto& front : self.fronts) front->WakeIfPaused();
    };
    const auto finished = [&self](ReceivedRequest& request) {
      const bool hadSocket = request.socket.valid();
      request.socket.Reset();
      ConnectionFront::Released(self.budget, hadSocket, request);
    };
    // A connection kept open goes back to the front that accepted it, for its next head.
    const auto keptOpen = [&self](ReceivedRequest& request) {
      self.fronts[request.acceptor]->Resume(std::move(request));
    };
    self.service = std::make_unique<HttpService>(*plan.routes, plan.surface, metrics, rejected, finished, keptOpen);
    self.workers = std::make_unique<RequestWorkers>(
        plan.workers, [&self](ReceivedRequest& request) { self.service->Answer(std::move(request)); });
    for (ScopedFd& socket : plan.sockets) {
      const size_t acceptor = self.fronts.size();
      self.fronts.push_back(std::make_unique<ConnectionFront>(
          std::move(socket), self.budget, headTimeout, plan.keptOpenIdle,
          [&self](ReceivedRequest& request) { return self.service->Admit(request); },
          [&self, acceptor](ReceivedRequest request) {
            request.acceptor = acceptor;
            self.workers->Submit(std::move(request));
          }));
    }
    listeners_.push_back(std::move(listener));
  }
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start() {
  for (auto& listener : listeners_) {
    for (auto& front : listener->fronts) serving_.emplace_back([&front] { front->Run(); });
  }
}

void HttpServer::Stop() {
  if (stopped_) return;
  stopped_ = true;
  for (auto& listener : listeners_) {
    for (auto& front : listener->fronts) front->Stop();
  }
  for (std::thread& thread : serving_) thread.join();
  serving_.clear();
  // The workers answer what they still hold, and then the heavy reads finish.
  // Nothing is destroyed here: a metrics page being rendered still reads every listener's queues.
  for (auto& listener : listeners_) listener->workers->Stop();
  for (auto& listener : listeners_) listener->service->Finish();
}

ServiceMetrics::Gauges HttpServer::Gauges() const {
  ServiceMetrics::Gauges gauges;
  for (const auto& listener : listeners_) {
    gauges.openConnections += listener->budget.open;
    gauges.queuedRequests += listener->workers->queued();
    gauges.queuedHeavyReads += listener->service->queuedHeavyReads();
    gauges.headTimeouts += listener->budget.headTimeouts;
    gauges.refusedForPeer += listener->budget.refusedForPeer;
    gauges.acceptedConnections.emplace_back(listener->surface, listener->budget.accepted);
    gauges.bodyTimeouts += listener->budget.bodyTimeouts;
    gauges.bodiesGaveWay += listener->budget.bodies.gaveWay();
    gauges.bodyBytesHeld += listener->budget.bodies.bytesHeld();
  }
  return gauges;
}

}  // namespace qora::collector
