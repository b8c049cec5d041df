#include <algorithm>
#include <string>

#include "store/store_error.h"
#include "web/routes.h"
#include "web/run_health_metrics.h"

namespace qora::collector {
namespace {

// Below this much room an event may not fit, so a load balancer had better send elsewhere.
constexpr uint64_t kLeastRoom = 64 << 10;

bool HasRoom(const JournalStats& journal) {
  return journal.fileBytes + std::min<uint64_t>(kLeastRoom, journal.limitBytes / 8) <= journal.limitBytes;
}

std::string Line(const std::string& name, const std::string& help, const char* type, uint64_t value) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
         std::to_string(value) + "\n";
}

std::string StorageMetrics(const ForwardingStats& stats) {
  const JournalStats& j = stats.journal;
  std::string text;
  text += Line("qora_journal_records", "records journaled and not yet in the database", "gauge", j.pendingRecords);
  text += Line("qora_journal_bytes", "bytes of the records not yet in the database", "gauge", j.pendingBytes);
  text += Line("qora_journal_file_bytes", "bytes of the journal's segment files", "gauge", j.fileBytes);
  text += Line("qora_journal_limit_bytes", "the journal's limit", "gauge", j.limitBytes);
  text += Line("qora_journal_appended_total", "records made durable in the journal", "counter", j.appended);
  text += Line("qora_journal_recovered_total", "records found in the journal at start", "counter", j.recovered);
  text += Line("qora_journal_refused_full_total", "records refused (503) because the journal was full", "counter",
               j.refusedFull);
  text += Line("qora_journal_failed_writes_total", "records whose journal write or sync failed", "counter",
               j.failedWrites);
  text += Line("qora_database_up", "1 when the last attempt to reach the database worked", "gauge",
               stats.databaseUp ? 1 : 0);
  text += Line("qora_forwarder_batches_total", "batches committed to the database", "counter", stats.batches);
  text += Line("qora_forwarder_stored_total", "records stored in the database", "counter", stats.stored);
  text += Line("qora_forwarder_duplicates_total", "records the database already had", "counter", stats.duplicates);
  text += Line("qora_forwarder_retries_total", "attempts that failed because the database was away", "counter",
               stats.retries);
  text += Line("qora_forwarder_quarantined_total", "records the database refused, set aside in quarantine.jsonl",
               "counter", stats.quarantined);
  text += Line("qora_retention_deleted_total", "raw rows, runs, clients and repaired files deleted by retention",
               "counter", stats.retentionDeleted);
  return text;
}

// Run health from the all-time totals per release: a few rows, whatever the history. While the
// database is away the page goes without it (qora_database_up says why) rather than failing whole.
std::string RunMetrics(CollectorStorage& storage) {
  try {
    return RenderRunHealthMetrics(storage.reader().HealthByRelease(TimeWindow{}, std::nullopt));
  } catch (const StoreError&) {
    return {};
  }
}

}  // namespace

void AddHealthCheck(RouteTable& routes, CollectorStorage& storage, bool detailed) {
  routes.Get("/healthz", [&storage, detailed](const WebRequest&, WebAnswer& response) {
    const ForwardingStats stats = storage.Stats();
    const bool room = HasRoom(stats.journal);
    response.status = room ? 200 : 503;
    std::string body = room ? "ok\n" : "journal full\n";
    if (!detailed) return response.SetContent(body, "text/plain");
    body += "database: " + std::string(stats.databaseUp ? "up" : "down");
    if (!stats.databaseUp && !stats.lastErrorClass.empty()) body += " (" + stats.lastErrorClass + ")";
    body += "\njournal: " + std::to_string(stats.journal.pendingRecords) + " records waiting, " +
            std::to_string(stats.journal.fileBytes) + " of " + std::to_string(stats.journal.limitBytes) + " bytes\n";
    response.SetContent(body, "text/plain");
  });
}

void AddMetrics(RouteTable& routes, std::function<std::string()> render, CollectorStorage& storage) {
  routes.Get("/metrics", [render = std::move(render), &storage](const WebRequest&, WebAnswer& response) {
    response.SetContent(render() + StorageMetrics(storage.Stats()) + RunMetrics(storage),
                        "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace qora::collector
