// qora-collector: receives the agent's monitor events and repair reports, and shows run health.
//
// Exit codes: 0 stopped by SIGTERM or SIGINT; 1 a failure while running (the database, say);
// 2 a start refused: bad options, a port already taken, an admin listener open to the network without
// a password, --user that cannot be taken, or a database whose schema is newer than this collector.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "common/protocol/monitor_contract.h"
#include "common/protocol/repair_contract.h"
#include "host/collector_ports.h"
#include "host/database_url.h"
#include "host/drop_rights.h"
#include "host/start_refusal.h"
#include "http/http_server.h"
#include "service/alert_notifier.h"
#include "service/collector_stores.h"
#include "service/disk_options.h"
#include "service/storage_options.h"
#include "store/open_store.h"
#include "web/collector_routes.h"
#include "web/crash_group_metrics.h"
#include "web/crash_routes.h"
#include "web/rejection_tally.h"

namespace {

using namespace qora::collector;

struct Settings {
  std::string listen = "127.0.0.1:8080";
  std::string adminListen = "127.0.0.1:8081";
  std::string adminPasswordFile;
  std::string database = "sqlite:qora-collector.db";
  std::string databaseUrlFile;
  std::string repairLink;
  std::string user;
  std::vector<std::string> trustedProxies;
  size_t proxyKeepaliveRequests = 100;
  double proxyKeepaliveIdleSeconds = 75;
  bool reusePort = false;
  size_t workers = 64;
  size_t acceptors = 4;
  size_t maxConnections = 0;  // 0: as many as the descriptor limit allows
  size_t connectionsPerAddress = 64;
  size_t heavyReads = 2;
  double headTimeoutSeconds = 5;
  double answerTimeoutSeconds = 30;
  StorageSettings storage;
  std::string dumpDir = "qora-dumps";
  std::string symbolDir = "qora-symbols";
  uint64_t maxSymbolSize = uint64_t{4} << 30;  // a large product's PDB runs to gigabytes
  uint64_t symbolQuota = uint64_t{64} << 30;   // a few hundred releases of a mid-sized product's files
  std::string symbolizer = kDefaultSymbolizer;
  size_t maxDumpSize = 8 << 20;
  double uploadTimeoutSeconds = 60;
  int64_t uploadsPerMinute = 10;
  int64_t eventsPerAddress = 0;  // a minute; 0: no bound
  DiskSettings disk;
  std::string adminScheme = "http";
  std::string adminUrl;  // empty: the admin listener's own address
  std::vector<std::string> alertWebhooks;
  double alertCrashFree = 0.99;
  double alertWindowSeconds = 3600;
  int64_t alertMinRuns = 200;
};

constexpr size_t kMostUploadPeersTracked = 4096;
constexpr size_t kAdminConnections = 1024;  // the team's browsers and a metrics scraper
constexpr size_t kAdminWorkers = 4;  // they only hand heavy reads on, or answer at once
constexpr size_t kAdminBodyMemory = 16 << 20;  // its bodies are a crash group's state change

std::chrono::milliseconds Millis(double seconds) {
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

std::string FirstLineOrRefuse(const std::string& option, const std::string& path) {
  try {
    return FirstLineOfFile(path);
  } catch (const std::runtime_error& error) {
    throw StartRefusal(option + ": " + error.what());
  }
}

// What the options say before anything is opened: the addresses, the admin password (required off
// loopback), the webhooks' URLs and the database's URL from its file.
PortSettings CheckStart(Settings& settings, std::optional<std::string>& adminPassword) {
  PortSettings ports;
  ports.publicAddress = ParseOrRefuse("--listen", settings.listen);
  ports.adminOn = settings.adminListen != "none";
  if (ports.adminOn) ports.adminAddress = ParseOrRefuse("--admin-listen", settings.adminListen);
  ports.acceptors = settings.acceptors;
  ports.reusePort = settings.reusePort;
  if (!settings.adminPasswordFile.empty()) {
    adminPassword = FirstLineOrRefuse("--admin-password-file", settings.adminPasswordFile);
  }
  if (ports.adminOn && !IsLoopback(ports.adminAddress.host) && !adminPassword) {
    throw StartRefusal("--admin-listen " + settings.adminListen +
                       " is reachable from other machines: give --admin-password-file, or listen on a loopback address");
  }
  for (const std::string& url : settings.alertWebhooks) {
    if (const std::optional<std::string> problem = WebhookUrlProblem(url)) {
      throw StartRefusal("--alert-webhook " + WebhookTarget(url) + ": " + *problem);
    }
  }
  if (!settings.databaseUrlFile.empty()) {
    settings.database = FirstLineOrRefuse("--database-url-file", settings.databaseUrlFile);
  }
  return ports;
}

// Once the ports are open, nothing needs root any more.
void DropRights(const std::string& user) {
  if (!user.empty()) {
    try {
      DropRightsTo(user);
    } catch (const std::runtime_error& error) {
      throw StartRefusal(error.what());
    }
  } else if (RunningAsRoot()) {
    std::cerr << "qora-collector: warning: running as root; --user NAME drops to that user once the ports are open"
              << std::endl;
  }
}

AlertSettings AlertSettingsFrom(const Settings& settings, const CollectorPorts& ports, bool adminOn) {
  AlertSettings alerts;
  alerts.webhooks = settings.alertWebhooks;
  alerts.threshold = CrashFreeThreshold{settings.alertCrashFree, settings.alertMinRuns};
  alerts.window = Millis(settings.alertWindowSeconds);
  // Behind a reverse proxy the listener's own address (often loopback) is not what the team's browsers
  // reach, so the alerts' links take --admin-url when it is given.
  if (!adminOn) {
    alerts.adminBaseUrl.clear();
  } else if (!settings.adminUrl.empty()) {
    alerts.adminBaseUrl = settings.adminUrl;
  } else {
    alerts.adminBaseUrl = settings.adminScheme + "://" + ports.shownAdmin;
  }
  alerts.databaseUrl = settings.database;
  return alerts;
}

StoresSettings StoresSettingsFrom(const Settings& settings, const CollectorPorts& ports, bool adminOn) {
  StoresSettings stores;
  stores.events = settings.storage;
  stores.events.databaseUrl = settings.database;
  stores.crashes.databaseUrl = settings.database;
  stores.crashes.dumpDir = settings.dumpDir;
  stores.crashes.disk = settings.disk;
  stores.crashes.symbolDir = settings.symbolDir;
  stores.crashes.symbolizer = settings.symbolizer;
  stores.symbolStore = adminOn;
  stores.symbolLimits = SymbolStoreLimits{settings.maxSymbolSize, settings.symbolQuota};
  stores.alerts = AlertSettingsFrom(settings, ports, adminOn);
  return stores;
}

// The public listener takes what the agents send; the admin listener, with its own few threads,
// budget and password, the team's pages, so that a burst of events never keeps the team out.
std::vector<ListenerPlan> ListenerPlans(const Settings& settings, CollectorPorts& ports, const RouteTable& publicRoutes,
                                        const RouteTable* adminRoutes, const std::optional<std::string>& adminPassword,
                                        size_t connectionRoom) {
  SurfaceSettings surface;
  surface.trustedProxies = settings.trustedProxies;
  surface.answerDeadline = Millis(settings.answerTimeoutSeconds);
  surface.heavyThreads = settings.heavyReads;
  surface.proxyRequestsPerConnection = settings.proxyKeepaliveRequests;
  std::vector<ListenerPlan> plans(adminRoutes ? 2 : 1);
  ListenerPlan& publicPlan = plans[0];
  publicPlan.sockets = std::move(ports.publicListeners);
  publicPlan.routes = &publicRoutes;
  publicPlan.surface = surface;
  publicPlan.surface.name = "public";
  publicPlan.workers = settings.workers;
  publicPlan.maxConnections =
      settings.maxConnections == 0 ? connectionRoom : std::min(settings.maxConnections, connectionRoom);
  publicPlan.maxPerPeer = settings.connectionsPerAddress;
  publicPlan.unboundedPeers = settings.trustedProxies;
  publicPlan.keptOpenIdle = Millis(settings.proxyKeepaliveIdleSeconds);
  if (adminRoutes) {
    ListenerPlan& adminPlan = plans[1];
    adminPlan.sockets = std::move(ports.adminListeners);
    adminPlan.routes = adminRoutes;
    adminPlan.surface = surface;
    adminPlan.surface.name = "admin";
    adminPlan.surface.password = adminPassword;
    adminPlan.workers = kAdminWorkers;
    adminPlan.maxConnections = std::min<size_t>(kAdminConnections, connectionRoom);
    adminPlan.maxPerPeer = settings.connectionsPerAddress;
    adminPlan.bodyMemory = kAdminBodyMemory;
  }
  return plans;
}

int Serve(Settings settings) {
  std::optional<std::string> adminPassword;
  const PortSettings portSettings = CheckStart(settings, adminPassword);
  const bool adminOn = portSettings.adminOn;

  // Stop signals are taken by sigwait below, never by a handler in some random thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const size_t connectionRoom = RaiseDescriptorLimit();
  CollectorPorts ports = OpenCollectorPorts(portSettings);
  DropRights(settings.user);

  CollectorStores stores(StoresSettingsFrom(settings, ports, adminOn));
  {
    RejectionTally tally(stores.events());
    ServiceMetrics metrics{std::string(qora::kMonitorPath), std::string(qora::kRepairPath)};
    PeerRateLimit uploadRate(settings.uploadsPerMinute, 60000 / settings.uploadsPerMinute, kMostUploadPeersTracked);
    EventRateLimit eventRate(settings.eventsPerAddress);
    std::unique_ptr<HttpServer> server;

    const RouteTable publicRoutes = PublicRoutes(
        stores, eventRate, uploadRate,
        PublicRouteSettings{WebSettings{settings.repairLink}, settings.maxDumpSize, Millis(settings.uploadTimeoutSeconds)});
    AdminRouteSettings adminSettings;
    adminSettings.maxSymbolBytes = settings.maxSymbolSize;
    // A release's crash-free rate is judged on the pages from as many runs as for the alerts.
    adminSettings.minRunsToJudge = settings.alertMinRuns;
    adminSettings.site = AdminSite{settings.adminScheme, adminOn ? portSettings.adminAddress.host : std::string("127.0.0.1")};
    // The server exists before any request reaches this page, and until every request is answered.
    adminSettings.metrics = [&] {
      CrashService& crashes = stores.crashes();
      return metrics.Render(server->Gauges()) + eventRate.Metrics() + DumpMetrics(crashes.Stats()) +
             RenderCrashGroupMetrics(crashes.reader()) + stores.alerts().Metrics();
    };
    const RouteTable adminRoutes = AdminRoutes(stores, adminSettings);

    const auto rejected = [&tally](int status, int64_t receivedAtMs) { tally.Count(std::to_string(status), receivedAtMs); };
    server = std::make_unique<HttpServer>(
        ListenerPlans(settings, ports, publicRoutes, adminOn ? &adminRoutes : nullptr, adminPassword, connectionRoom),
        Millis(settings.headTimeoutSeconds), metrics, rejected);

    std::cout << "qora-collector listening on " << ports.shownPublic << ", admin on " << ports.shownAdmin
              << (adminPassword ? " (password required)" : "") << ", storing in "
              << RedactedDatabaseUrl(settings.database) << ", journal in " << stores.events().journalDirectory()
              << std::endl;
    // After the line above, which says the collector is up.
    if (!stores.crashes().analysing()) std::cout << "qora-collector: " << stores.crashes().notice() << std::endl;
    server->Start();
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::cout << "qora-collector stopping: finishing the requests in flight" << std::endl;
    // The journal keeps what is not forwarded yet for the next start.
    server->Stop();
    server.reset();
  }
  std::cout << "qora-collector stopped" << std::endl;
  return 0;
}

// CLI11 reads each option from its QORA_COLLECTOR_* variable when the command line does not give it.
std::string Env(const char* name) { return std::string("QORA_COLLECTOR_") + name; }

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  CLI::App app{"qora-collector: receives the QORA agent's monitor events and repair reports, stores them, "
               "and shows run health on a dashboard and a JSON API.\n"
               "The public listener serves only the monitor endpoint, the repair page, the crash upload and /healthz; "
               "the admin listener serves the dashboard, /client, /latest, the crash pages, the JSON API, the CSV "
               "export, /metrics and the symbol store (/symbols/, /api/symbols).\n"
               "Every option may also come from the environment variable named beside it.\n"
               "Exit codes: 0 stopped by SIGTERM or SIGINT, 1 failed while running, 2 start refused."};
  app.add_option("--listen", settings.listen, "HOST:PORT of the public listener")
      ->capture_default_str()
      ->envname(Env("LISTEN"));
  app.add_option("--admin-listen", settings.adminListen,
                 "HOST:PORT of the admin listener, or none; off loopback it needs --admin-password-file")
      ->capture_default_str()
      ->envname(Env("ADMIN_LISTEN"));
  app.add_option("--admin-password-file", settings.adminPasswordFile,
                 "file whose first line is the admin password (HTTP Basic, user admin)")
      ->envname(Env("ADMIN_PASSWORD_FILE"));
  app.add_option("--database", settings.database,
                 "sqlite:PATH, or postgresql://USER@HOST/DB to share one database (the password from "
                 "PGPASSWORD or ~/.pgpass, or give the whole URL in --database-url-file)")
      ->capture_default_str()
      ->envname(Env("DATABASE"));
  app.add_option("--database-url-file", settings.databaseUrlFile,
                 "file whose first line is the --database value, so that a password stays off the command line")
      ->envname(Env("DATABASE_URL_FILE"));
  app.add_option("--repair-link", settings.repairLink, "installer or support page the repair page points to")
      ->envname(Env("REPAIR_LINK"));
  app.add_option("--user", settings.user, "once the ports are open, drop from root to this user and its group")
      ->envname(Env("USER"));
  app.add_option("--trusted-proxy", settings.trustedProxies,
                 "address of a reverse proxy whose X-Forwarded-For names the sender (repeatable)")
      ->envname(Env("TRUSTED_PROXY"));
  app.add_option("--proxy-keepalive-requests", settings.proxyKeepaliveRequests,
                 "requests a --trusted-proxy's HTTP/1.1 connection may carry before it is closed (1: one each); "
                 "everyone else's connection carries one")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000))
      ->envname(Env("PROXY_KEEPALIVE_REQUESTS"));
  app.add_option("--proxy-keepalive-idle", settings.proxyKeepaliveIdleSeconds,
                 "seconds a --trusted-proxy's connection may wait for its next request; keep it above the "
                 "proxy's own keepalive_timeout")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0))
      ->envname(Env("PROXY_KEEPALIVE_IDLE"));
  app.add_flag("--reuse-port", settings.reusePort,
               "share the ports with collectors already listening there, instead of refusing to start")
      ->envname(Env("REUSE_PORT"));
  app.add_option("--workers", settings.workers, "threads that answer requests")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096))
      ->envname(Env("WORKERS"));
  app.add_option("--acceptors", settings.acceptors, "threads that accept connections and read requests")
      ->capture_default_str()
      ->check(CLI::Range(1, 64))
      ->envname(Env("ACCEPTORS"));
  app.add_option("--max-connections", settings.maxConnections,
                 "connections open at once (default: as many as the descriptor limit allows)")
      ->check(CLI::Range(1, 1000000))
      ->envname(Env("MAX_CONNECTIONS"));
  app.add_option("--connections-per-address", settings.connectionsPerAddress,
                 "connections one peer address may hold open at once")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000))
      ->envname(Env("CONNECTIONS_PER_ADDRESS"));
  app.add_option("--heavy-reads", settings.heavyReads,
                 "exports, pages and summaries answered at once, on threads of their own")
      ->capture_default_str()
      ->check(CLI::Range(1, 64))
      ->envname(Env("HEAVY_READS"));
  app.add_option("--head-timeout", settings.headTimeoutSeconds,
                 "seconds a peer has to send its request head before it is cut off")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0))
      ->envname(Env("HEAD_TIMEOUT"));
  app.add_option("--answer-timeout", settings.answerTimeoutSeconds,
                 "seconds a peer has to take a whole answer before it is cut off")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 600.0))
      ->envname(Env("ANSWER_TIMEOUT"));
  AddStorageOptions(app, settings.storage);
  app.add_option("--dump-dir", settings.dumpDir, "folder for uploaded crash dumps (created when missing)")
      ->capture_default_str()
      ->envname(Env("DUMP_DIR"));
  app.add_option("--symbol-dir", settings.symbolDir,
                 "folder of the symbol store on the admin listener, /symbols/NAME/ID/NAME (created when missing)")
      ->capture_default_str()
      ->envname(Env("SYMBOL_DIR"));
  app.add_option("--max-symbol-size", settings.maxSymbolSize,
                 "largest symbol file a PUT may store, in bytes; larger ones get 413 before their body")
      ->capture_default_str()
      ->check(CLI::Range(uint64_t{4096}, uint64_t{1} << 40))
      ->envname(Env("MAX_SYMBOL_SIZE"));
  app.add_option("--symbol-quota", settings.symbolQuota,
                 "bytes the symbol store may hold in all; an upload past it gets 507")
      ->capture_default_str()
      ->check(CLI::Range(uint64_t{4096}, uint64_t{1} << 50))
      ->envname(Env("SYMBOL_QUOTA"));
  app.add_option("--symbolizer", settings.symbolizer,
                 "LLVM's llvm-symbolizer; when it is not installed, crash frames keep their module and offset")
      ->capture_default_str()
      ->envname(Env("SYMBOLIZER"));
  app.add_option("--max-dump-size", settings.maxDumpSize,
                 "largest crash upload in bytes, the form around the dump included; larger ones get 413")
      ->capture_default_str()
      ->check(CLI::Range(size_t{1024}, size_t{1} << 30))
      ->envname(Env("MAX_DUMP_SIZE"));
  app.add_option("--upload-timeout", settings.uploadTimeoutSeconds, "seconds a peer has to send a whole crash upload")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 3600.0))
      ->envname(Env("UPLOAD_TIMEOUT"));
  app.add_option("--uploads-per-minute", settings.uploadsPerMinute,
                 "crash uploads one address may send a minute (and at once); more get 429")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{1}, int64_t{60000}))
      ->envname(Env("UPLOADS_PER_MINUTE"));
  app.add_option("--events-per-address", settings.eventsPerAddress,
                 "monitor events one address may send a minute (and at once); more get 429 and are lost "
                 "(default: no bound, as many agents may share an address behind a NAT)")
      ->check(CLI::Range(int64_t{1}, int64_t{60000}))
      ->envname(Env("EVENTS_PER_ADDRESS"));
  AddDiskOptions(app, settings.disk);
  app.add_option("--alert-webhook", settings.alertWebhooks,
                 "http: or https: URL that gets a JSON alert for a new crash group, a regression and a release "
                 "crash-free below --alert-crash-free (repeatable)")
      ->envname(Env("ALERT_WEBHOOK"));
  app.add_option("--alert-crash-free", settings.alertCrashFree,
                 "a release whose crash-free rate over --alert-window falls below this alerts")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0))
      ->envname(Env("ALERT_CRASH_FREE"));
  app.add_option("--alert-window", settings.alertWindowSeconds,
                 "seconds over which a release's crash-free rate is judged, and within which each group or "
                 "release alerts at most once for each kind")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 30.0 * 86400))
      ->envname(Env("ALERT_WINDOW"));
  app.add_option("--alert-min-runs", settings.alertMinRuns,
                 "runs with an outcome a release needs within the window before its rate is judged")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{1}, int64_t{1} << 40))
      ->envname(Env("ALERT_MIN_RUNS"));
  app.add_option("--admin-url", settings.adminUrl,
                 "the admin pages' address as the team's browsers reach them (e.g. https://qora.example.com), for "
                 "the links in alerts (default: --admin-scheme and the admin listener's address)")
      ->check([](const std::string& url) -> std::string {
        const bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
        const bool plain = std::all_of(url.begin(), url.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
        return web && plain && url.size() <= 2048 ? std::string() : std::string("an http:// or https:// URL");
      })
      ->envname(Env("ADMIN_URL"));
  app.add_option("--admin-scheme", settings.adminScheme,
                 "the scheme browsers use for the admin listener: http, or https behind a TLS proxy; its state "
                 "changes are admitted only from pages of that origin")
      ->capture_default_str()
      ->check(CLI::IsMember({"http", "https"}))
      ->envname(Env("ADMIN_SCHEME"));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : 2;
  }
  try {
    return Serve(settings);
  } catch (const StartRefusal& refusal) {
    std::cerr << "qora-collector: " << refusal.what() << "\n";
    return 2;
  } catch (const SchemaTooNewError& error) {
    std::cerr << "qora-collector: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "qora-collector: " << error.what() << "\n";
    return 1;
  }
}
