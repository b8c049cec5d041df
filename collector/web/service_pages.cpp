#include <algorithm>
#include <string>

#include "service/journal_health.h"
#include "store/store_error.h"
#include "web/routes.h"
#include "web/run_health_metrics.h"

namespace qora::collector {
namespace {

std::string Line(const std::string& name, const std::string& help, const char* type, uint64_t value) {
  return "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n" + name + " " +
         std::to_string(value) + "\n";
}

// One gauge per filesystem, labelled by the fixed names of the folders on it (never by anything a peer
// sent), so the label set is as small as the collector's own folders.
std::string DiskMetrics(const JournalHealth& health, const std::vector<FreeSpaceFloor::Reading>& readings,
                        uint64_t refusedUploads) {
  std::string text;
  text += Line("qora_healthy", "1 while /healthz answers 200", "gauge", health.ok() ? 1 : 0);
  text += Line("qora_journal_write_failed", "1 when the journal's last write or sync failed", "gauge",
               health.writeFailed ? 1 : 0);
  text += Line("qora_journal_full", "1 when the journal has too little room under its limit for an event", "gauge",
               health.full ? 1 : 0);
  text += Line("qora_journal_under_floor", "1 when the journal's filesystem is below the free-space floor", "gauge",
               health.underFloor ? 1 : 0);
  text += "# HELP qora_disk_free_bytes free bytes of each filesystem the collector writes\n"
          "# TYPE qora_disk_free_bytes gauge\n";
  for (const FreeSpaceFloor::Reading& reading : readings) {
    text += "qora_disk_free_bytes{folders=\"" + reading.names + "\"} " + std::to_string(reading.freeBytes) + "\n";
  }
  text += "# HELP qora_disk_floor_bytes the free space each filesystem keeps; below it, uploads get 503\n"
          "# TYPE qora_disk_floor_bytes gauge\n";
  for (const FreeSpaceFloor::Reading& reading : readings) {
    text += "qora_disk_floor_bytes{folders=\"" + reading.names + "\"} " + std::to_string(reading.floorBytes) + "\n";
  }
  text += Line("qora_uploads_refused_floor_total", "crash uploads refused (503) because a filesystem was at its floor",
               "counter", refusedUploads);
  return text;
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

void AddHealthCheck(RouteTable& routes, CollectorStorage& storage, FreeSpaceFloor& disk, bool detailed) {
  routes.Get("/healthz", [&storage, &disk, detailed](const WebRequest&, WebAnswer& response) {
    storage.ProbeJournal();
    const ForwardingStats stats = storage.Stats();
    const JournalHealth health = AssessJournal(stats.journal, disk.UnderFloor("journal"));
    response.status = health.ok() ? 200 : 503;
    std::string body = health.ok()              ? "ok\n"
                       : health.writeFailed     ? "journal failing\n"
                       : health.full            ? "journal full\n"
                                                : "disk full\n";
    if (!detailed) return response.SetContent(body, "text/plain");
    body += "journal write: " + std::string(health.writeFailed ? "failed (the last append's write or sync)" : "ok");
    body += "\njournal room: " + std::string(health.full ? "full" : "ok");
    body += "\njournal disk: " + std::string(health.underFloor ? "under the free-space floor" : "ok");
    body += "\ndatabase: " + std::string(stats.databaseUp ? "up" : "down");
    if (!stats.databaseUp && !stats.lastErrorClass.empty()) body += " (" + stats.lastErrorClass + ")";
    body += "\njournal: " + std::to_string(stats.journal.pendingRecords) + " records waiting, " +
            std::to_string(stats.journal.fileBytes) + " of " + std::to_string(stats.journal.limitBytes) + " bytes\n";
    for (const FreeSpaceFloor::Reading& reading : disk.Readings()) {
      body += "free space (" + reading.names + "): " +
              (reading.readable ? std::to_string(reading.freeBytes) + " bytes, floor " +
                                      std::to_string(reading.floorBytes) + (reading.under ? ", under the floor" : "")
                                : std::string("cannot be read")) +
              "\n";
    }
    response.SetContent(body, "text/plain");
  });
}

void AddMetrics(RouteTable& routes, std::function<std::string()> render, CollectorStorage& storage,
                FreeSpaceFloor& disk) {
  routes.Get("/metrics", [render = std::move(render), &storage, &disk](const WebRequest&, WebAnswer& response) {
    const ForwardingStats stats = storage.Stats();
    const JournalHealth health = AssessJournal(stats.journal, disk.UnderFloor("journal"));
    response.SetContent(render() + StorageMetrics(stats) + DiskMetrics(health, disk.Readings(), disk.refusedUploads()) +
                            RunMetrics(storage),
                        "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace qora::collector
