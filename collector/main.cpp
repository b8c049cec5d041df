// qora-collector: receives the agent's monitor events and repair reports, and shows run health.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <thread>

#include "http/connection_front.h"
#include "http/http_service.h"
#include "http/listen_address.h"
#include "http/request_workers.h"
#include "store/event_store.h"
#include "store/group_committer.h"
#include "web/routes.h"

namespace {

struct Settings {
  std::string listen = "127.0.0.1:8080";
  std::string database = "sqlite:qora-collector.db";
  std::string repairLink;
  size_t workers = 64;
  size_t maxConnections = 4096;
  double headTimeoutSeconds = 5;
};

// Every connection takes a descriptor; let the limit, not the default, decide how many may be open.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int Serve(const Settings& settings) {
  const std::optional<collector::ListenAddress> address = collector::ParseListenAddress(settings.listen);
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
  RaiseDescriptorLimit();

  const std::unique_ptr<collector::EventStore> store = collector::OpenStore(settings.database);
  const int listener = collector::OpenListener(*address);
  {
    collector::GroupCommitter committer(*store);
    const auto rejected = [&committer](int status) {
      const collector::RequestContext& context = collector::CurrentRequest();
      committer.Commit(collector::RejectionRecord{context.receivedAtMs, context.peer, status});
    };
    collector::HttpService service(rejected);
    collector::AddMonitorEndpoint(service, committer);
    collector::AddRepairPage(service, committer, collector::WebSettings{settings.repairLink});
    collector::AddJsonApi(service, *store);
    collector::AddDashboard(service, *store);
    collector::AddCsvExport(service, *store);

    collector::FrontLimits limits;
    limits.maxConnections = settings.maxConnections;
    limits.headTimeout = std::chrono::milliseconds(static_cast<int64_t>(settings.headTimeoutSeconds * 1000));
    std::unique_ptr<collector::ConnectionFront> front;
    collector::RequestWorkers workers(settings.workers, [&](collector::ReceivedRequest& request) {
      service.Answer(request);
      close(request.socket);
      front->Released();
    });
    front = std::make_unique<collector::ConnectionFront>(
        listener, limits, [&workers](collector::ReceivedRequest request) { workers.Submit(std::move(request)); });
    std::cout << "qora-collector listening on " << address->host << ":" << collector::BoundPort(listener)
              << ", storing in " << settings.database << std::endl;
    std::thread serving([&front] { front->Run(); });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "qora-collector stopping: finishing the requests in flight" << std::endl;
    front->Stop();
    serving.join();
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
  app.add_option("--max-connections", settings.maxConnections, "connections open at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("--head-timeout", settings.headTimeoutSeconds,
                 "seconds a peer has to send its request head before it is cut off")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0));
  CLI11_PARSE(app, argc, argv);
  try {
    return Serve(settings);
  } catch (const std::exception& error) {
    std::cerr << "qora-collector: " << error.what() << "\n";
    return 1;
  }
}
