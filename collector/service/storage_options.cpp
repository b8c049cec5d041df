#include "service/storage_options.h"

namespace qora::collector {

void AddStorageOptions(CLI::App& app, StorageSettings& settings) {
  app.add_option("--journal", settings.journalDirectory,
                 "folder of the local journal that holds each event until the database has it (default: beside "
                 "the SQLite file, or the state folder)")
      ->envname("QORA_COLLECTOR_JOURNAL");
  app.add_option("--journal-limit", settings.journalLimitBytes,
                 "most bytes the journal may hold (e.g. 1GiB, 64MiB); when full, events get 503")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(uint64_t{64} << 10, uint64_t{1} << 50))
      ->default_str("1GiB")
      ->envname("QORA_COLLECTOR_JOURNAL_LIMIT");
  app.add_option("--retain-days", settings.retainDays,
                 "delete raw events, repair reports and rejections older than this many days, and the runs, "
                 "clients and repaired files whose last event is (default: keep all); the totals keep the history")
      ->check(CLI::Range(1, 1000000))
      ->envname("QORA_COLLECTOR_RETAIN_DAYS");
}

}  // namespace qora::collector
