#include "service/crash_service.h"

#include <chrono>
#include <iostream>

#include "common/symbols/store_path.h"
#include "service/dump_symbolication.h"
#include "store/open_store.h"
#include "store/store_error.h"

namespace qora::collector {
namespace {

// A claim outlasts a batch: each dump's symbolizer budget is 10 s.
constexpr int64_t kLeaseMs = 300000;
constexpr int64_t kBatch = 8;
// What a batch may add to the database (rows, indexes, the write-ahead log), held above the floor.
constexpr uint64_t kBatchRoom = uint64_t{2} << 20;
// Ids of arrived symbols that may wait for the database to queue their dumps: far more than a release
// pipeline uploads while a database is away.
constexpr size_t kMostUnqueued = 10000;

int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CrashService::CrashService(CrashServiceSettings settings)
    : settings_(std::move(settings)),
      dumps_(settings_.dumpDir),
      writer_(OpenSession(settings_.databaseUrl, SessionRole::Writer), dumps_,
              DumpLimitsFor(settings_.disk, dumps_.path())),
      reader_([url = settings_.databaseUrl] { return OpenSession(url, SessionRole::Reader); }, dumps_),
      jobs_(OpenSession(settings_.databaseUrl, SessionRole::Writer)) {
  if (settings_.symbolDir.empty()) {
    notice_ = "crash frames are not symbolicated: no symbol folder";
    return;
  }
  SymbolizerSettings symbolizer;
  symbolizer.executable = settings_.symbolizer;
  symbolizer.storeRoot = settings_.symbolDir;
  symbolizer_ = std::make_unique<Symbolizer>(symbolizer);
  if (!symbolizer_->available()) {
    notice_ = symbolizer_->UnavailableNotice();
    symbolizer_.reset();
    return;
  }
  worker_ = std::thread([this] { Work(); });
}

CrashService::~CrashService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

CrashWriter::Stored CrashService::Store(const CrashReceipt& receipt) {
  CrashWriter::Stored stored = writer_.Store(receipt, analysing());
  if (stored.group.decided) Tell(stored.group);
  if (stored.analysis.readable) Wake();
  return stored;
}

void CrashService::Tell(const DumpGroupEffect& effect) {
  if (!settings_.decided) return;
  try {
    settings_.decided(effect);
  } catch (const std::exception& error) {
    // The dump is stored and decided; an alert that could not be queued is no reason to fail it.
    std::cerr << "qora-collector: a crash group's alert was not queued: " << error.what() << std::endl;
  }
}

void CrashService::SymbolsArrived(std::string_view id) {
  // Any valid file name: only the id's canonical form is wanted.
  const std::optional<symbols::StorePath> place = symbols::MakeStorePath("x", id);
  if (!place) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unqueued_.insert(place->id);
  }
  try {
    QueueArrived();
  } catch (const StoreError& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unqueued_.size() > kMostUnqueued) {
      unqueued_.erase(place->id);
      throw;
    }
    std::cerr << "qora-collector: the dumps that want " << place->id
              << " are queued for their analysis once the database takes it: " << error.what() << std::endl;
  }
  Wake();
}

void CrashService::QueueArrived() {
  std::set<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ids.swap(unqueued_);
  }
  try {
    while (!ids.empty()) {
      jobs_.QueueModule(*ids.begin());
      ids.erase(ids.begin());
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    unqueued_.insert(ids.begin(), ids.end());
    throw;
  }
}

void CrashService::KeepAbove(std::shared_ptr<FreeSpaceFloor> floor) {
  std::lock_guard<std::mutex> lock(mutex_);
  floor_ = std::move(floor);
}

void CrashService::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
  }
  wake_.notify_all();
}

void CrashService::Work() {
  std::string lastFailure;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      woken_ = false;
    }
    bool more = false;
    try {
      QueueArrived();
      more = RunBatch();
      lastFailure.clear();
    } catch (const std::exception& error) {
      // Said once per kind of failure, not once a second while the database is away.
      if (error.what() != lastFailure) {
        lastFailure = error.what();
        std::cerr << "qora-collector: crash analysis paused: " << lastFailure << std::endl;
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (!more) wake_.wait_for(lock, settings_.poll, [this] { return stopping_ || woken_; });
  }
}

bool CrashService::RunBatch() {
  std::shared_ptr<FreeSpaceFloor> floor;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    floor = floor_;
  }
  const std::optional<FreeSpaceFloor::Reservation> room = floor ? floor->Hold(kBatchRoom) : std::nullopt;
  if (floor && !room) return false;  // the queue waits for room; the uploads keep theirs
  const CrashJobs::Claim claim = jobs_.ClaimBatch(UnixMs(), kLeaseMs, kBatch);
  for (const int64_t id : claim.crashIds) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;  // the rest are taken up again when the lease runs out
    }
    const std::optional<CrashJobs::Pending> pending = jobs_.Load(id);
    const std::optional<std::string> bytes = pending ? dumps_.Read(pending->dumpFile) : std::nullopt;
    // A dump that cannot be analysed (its file dropped by a bound meanwhile) is still decided, where it is.
    const std::optional<CrashRegrouping> regrouping =
        bytes ? SymbolicateDump(*bytes, settings_.symbolDir, *symbolizer_) : std::nullopt;
    const DumpGroupEffect effect = jobs_.Record(id, claim, regrouping, UnixMs());
    if (effect.decided) Tell(effect);
  }
  return !claim.crashIds.empty();
}

}  // namespace qora::collector
