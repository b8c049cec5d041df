// qora-collector: receives the agent's monitor events and repair reports, and shows run health.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <thread>
#include <vector>

#include "http/connection_front.h"
#include "http/http_service.h"
#include "http/listen_address.h"
#include "http/request_workers.h"
#include "store/event_store.h"
#include "store/group_committer.h"
#include "store/open_store.h"
#include "web/crash_routes.h"
#include "web/routes.h"

namespace {

struct Settings {
  std::string listen = "127.0.0.1:8080";
  std::string database = "sqlite:qora-collector.db";
  std::string repairLink;
  size_t workers = 64;
  size_t acceptors = 4;
  size_t maxConnections = 0;  // 0: as many as the descriptor limit allows
  double headTimeoutSeconds = 5;
  std::string dumpDir = "qora-dumps";
  size_t maxDumpSize = 8 << 20;
  double uploadTimeoutSeconds = 60;
  int64_t uploadsPerMinute = 10;
};

constexpr size_t kMostUploadPeersTracked = 4096;

constexpr size_t kReservedDescriptors = 64;  // the database, the listener, epoll, files
constexpr size_t kMostConnections = 65536;

// Every connection takes a descriptor. The soft limit is raised to the hard one, and the connection
// bound follows from it, so that a burst of senders finds the collector accepting.
size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024 - kReservedDescriptors;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  const size_t usable = limit.rlim_cur > 2 * kReservedDescriptors ? limit.rlim_cur - kReservedDescriptors : 64;
  return std::min(usable, kMostConnections);
}

int Serve(const Settings& settings) {
  const std::optional<qora::collector::ListenAddress> address = qora::collector::ParseListenAddress(settings.listen);
  if (!address) {
    std::cerr << "qora-collector: --listen must be HOST:PORT, not " << settings.listen << "\n";
    return 2;
  }
  // Stop signals are taken by sigwait below, never by a handler in some random thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const size_t connectionRoom = RaiseDescriptorLimit();

  const std::unique_ptr<qora::collector::EventStore> store = qora::collector::OpenStore(settings.database);
  const int listener = qora::collector::OpenListener(*address);
  {
    qora::collector::GroupCommitter committer(*store);
    const auto rejected = [&committer](int status, int64_t receivedAtMs) {
      committer.Commit(qora::collector::RejectionRecord{receivedAtMs, std::to_string(status), 1});
    };
    qora::collector::RouteTable routes;
    qora::collector::AddMonitorEndpoint(routes, committer);
    qora::collector::AddRepairPage(routes, committer, qora::collector::WebSettings{settings.repairLink});
    qora::collector::AddJsonApi(routes, *store);
    qora::collector::AddDashboard(routes, *store);
    qora::collector::AddCsvExport(routes, *store);
    qora::collector::DumpDirectory dumps(settings.dumpDir);
    qora::collector::CrashWriter crashWriter(
        qora::collector::OpenSession(settings.database, qora::collector::SessionRole::Writer), dumps);
    qora::collector::CrashReader crashReader(
        [&settings] { return qora::collector::OpenSession(settings.database, qora::collector::SessionRole::Reader); },
        dumps);
    qora::collector::PeerRateLimit uploadRate(settings.uploadsPerMinute, 60000 / settings.uploadsPerMinute,
                                              kMostUploadPeersTracked);
    qora::collector::AddCrashUpload(
        routes, crashWriter, uploadRate,
        qora::collector::CrashUploadSettings{
            settings.maxDumpSize,
            std::chrono::milliseconds(static_cast<int64_t>(settings.uploadTimeoutSeconds * 1000))});
    qora::collector::AddCrashPages(routes, crashReader);
    qora::collector::HttpService service(routes, rejected);

    // Several acceptors, each with its own listening socket and accept queue on the one port: a burst
    // of senders meets several deep queues, and a starved thread cannot hold up all of them.
    std::vector<int> listeners = {listener};
    const qora::collector::ListenAddress bound{address->host, qora::collector::BoundPort(listener)};
    while (listeners.size() < settings.acceptors) listeners.push_back(qora::collector::OpenListener(bound));
    qora::collector::ConnectionBudget budget;
    budget.maxConnections = settings.maxConnections == 0 ? connectionRoom
                                                         : std::min(settings.maxConnections, connectionRoom);
    const std::chrono::milliseconds headTimeout(static_cast<int64_t>(settings.headTimeoutSeconds * 1000));
    std::vector<std::unique_ptr<qora::collector::ConnectionFront>> fronts;
    budget.freed = [&fronts] {
      for (auto& front : fronts) front->WakeIfPaused();
    };
    qora::collector::RequestWorkers workers(settings.workers, [&](qora::collector::ReceivedRequest& request) {
      service.Answer(request);
      const bool hadSocket = request.socket >= 0;
      if (hadSocket) close(request.socket);
      qora::collector::ConnectionFront::Released(budget, hadSocket);
    });
    for (size_t i = 0; i < listeners.size(); ++i) {
      fronts.push_back(std::make_unique<qora::collector::ConnectionFront>(
          listeners[i], budget, headTimeout, [&workers, i](qora::collector::ReceivedRequest request) {
            request.acceptor = i;
            workers.Submit(std::move(request));
          }));
    }
    std::cout << "qora-collector listening on " << address->host << ":" << bound.port << ", storing in "
              << settings.database << std::endl;
    std::vector<std::thread> serving;
    for (auto& front : fronts) serving.emplace_back([&front] { front->Run(); });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "qora-collector stopping: finishing the requests in flight" << std::endl;
    for (auto& front : fronts) front->Stop();
    for (std::thread& thread : serving) thread.join();
    // Leaving this scope answers what the workers still hold, then commits what is queued.
  }
  std::cout << "qora-collector stopped" << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  CLI::App app{"qora-collector: receives the QORA agent's monitor events and repair reports, stores them, "
               "and shows run health on a dashboard and a JSON API."};
  app.add_option("--listen", settings.listen, "HOST:PORT to listen on")->capture_default_str();
  app.add_option("--database", settings.database, "sqlite:PATH, or postgresql://... to share one database")
      ->capture_default_str();
  app.add_option("--repair-link", settings.repairLink, "installer or support page the repair page points to");
  app.add_option("--workers", settings.workers, "threads that answer requests")->capture_default_str()->check(
      CLI::Range(1, 4096));
  app.add_option("--acceptors", settings.acceptors, "threads that accept connections and read requests")
      ->capture_default_str()
      ->check(CLI::Range(1, 64));
  app.add_option("--max-connections", settings.maxConnections,
                 "connections open at once (default: as many as the descriptor limit allows)")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--head-timeout", settings.headTimeoutSeconds,
                 "seconds a peer has to send its request head before it is cut off")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0));
  app.add_option("--dump-dir", settings.dumpDir, "folder for uploaded crash dumps (created when missing)")
      ->capture_default_str();
  app.add_option("--max-dump-size", settings.maxDumpSize,
                 "largest crash upload in bytes, the form around the dump included; larger ones get 413")
      ->capture_default_str()
      ->check(CLI::Range(size_t{1024}, size_t{1} << 30));
  app.add_option("--upload-timeout", settings.uploadTimeoutSeconds,
                 "seconds a peer has to send a whole crash upload")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0));
  app.add_option("--uploads-per-minute", settings.uploadsPerMinute,
                 "crash uploads one address may send a minute (and at once); more get 429")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{1}, int64_t{60000}));
  CLI11_PARSE(app, argc, argv);
  try {
    return Serve(settings);
  } catch (const std::exception& error) {
    std::cerr << "qora-collector: " << error.what() << "\n";
    return 1;
  }
}
