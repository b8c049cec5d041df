#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "service/disk_options.h"
#include "service/free_space_floor.h"
#include "store/crash_jobs.h"
#include "store/crash_store.h"
#include "store/dump_directory.h"
#include "symbolize/symbolizer.h"

namespace qora::collector {

struct CrashServiceSettings {
  std::string databaseUrl;
  std::string dumpDir = "qora-dumps";
  DiskSettings disk;  // the dump files' quota, retention and per-group cap
  // The symbol store's folder: the modules' images for the unwinder and the symbolizer's files. Empty:
  // dumps keep the frames of their upload.
  std::filesystem::path symbolDir;
  std::string symbolizer = kDefaultSymbolizer;
  // How often the worker looks for dumps that another collector sharing the database queued.
  std::chrono::milliseconds poll{1000};
  // Told what each dump this collector decided did to its group, once that is committed: at intake,
  // or, for a dump this collector's worker analyses, where the analysis landed it. Called on the
  // uploading thread or the worker's; it must be quick (the alerts claim each in the database and queue
  // it, never waiting for a webhook). Empty: nobody is told.
  std::function<void(const DumpGroupEffect&)> decided;
};

// The collector's crash wing behind one door: it stores an upload (the dump's file, then its row),
// analyses it, and reads groups and dumps back for the pages. main.cpp only constructs it and hands it
// to the routes.
//
// A stored dump is also queued in the database; a background worker claims queued dumps a batch at a
// time, unwinds them with the modules' images from the symbol store, names their frames with the
// symbolizer and regroups them by function, so that an upload is answered once its dump is safe, never
// after the symbolizer. Any collector sharing the database takes part: dumps queued by one are analysed
// by whichever claims them. When the symbolizer is not installed the worker does not run (the dumps
// stay queued for a collector that has one) and the collector says so once at start.
//
// A dump is decided once: its group's state rule (new group, regression) and so its alerts apply to
// the group it finally belongs in. With the worker running, a readable dump is decided by whichever
// collector's worker records its analysis, in that transaction; without it, at intake, as stored.
// A dump whose symbols come later is moved by the analysis again, and reopens the resolved group it
// moves into when it is of a newer release.
//
// Throws std::runtime_error (the folder) or StoreError (the database) when it cannot start.
class CrashService {
 public:
  explicit CrashService(CrashServiceSettings settings);
  ~CrashService();  // stops the worker after the dump it is on
  CrashService(const CrashService&) = delete;
  CrashService& operator=(const CrashService&) = delete;

  // Stores one upload; returns once its file and row are durable. Safe from several threads.
  CrashWriter::Stored Store(const CrashReceipt& receipt);

  // The symbol store has stored a file under this code id or debug id (as the store files it): every
  // dump with a module of that id is queued for its analysis again, in the database, so that any
  // collector may take it. The file is stored whatever the database says: an id whose dumps it could
  // not queue now is queued again by the worker's next round (and the next arrival), so that a
  // database away at the upload never leaves its dumps unnamed. Throws StoreError only when the
  // database refuses and too many ids already wait; an id of another shape is ignored.
  void SymbolsArrived(std::string_view id);

  // The worker writes only with room for a batch above the disk's free-space floor, held while it
  // writes, so that the analysis never takes the disk past the floor the uploads keep.
  void KeepAbove(std::shared_ptr<FreeSpaceFloor> floor);

  CrashReader& reader() { return reader_; }
  // For the group states a team sets, which are written beside the dumps' rows.
  CrashWriter& writer() { return writer_; }
  DumpStats Stats() const { return writer_.Stats(); }
  const std::string& dumpFolder() const { return dumps_.path(); }

  // Whether this collector analyses queued dumps, and why not when it does not.
  bool analysing() const { return worker_.joinable(); }
  const std::string& notice() const { return notice_; }

 private:
  void Work();
  bool RunBatch();
  void Wake();
  void Tell(const DumpGroupEffect& effect);
  // Queues the dumps of every id waiting in unqueued_; what the database refuses waits again.
  // Throws the database's StoreError.
  void QueueArrived();

  CrashServiceSettings settings_;
  DumpDirectory dumps_;
  CrashWriter writer_;
  CrashReader reader_;
  CrashJobs jobs_;
  std::unique_ptr<Symbolizer> symbolizer_;
  std::string notice_;

  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool stopping_ = false;
  std::shared_ptr<FreeSpaceFloor> floor_;  // shared: the worker may outlive the caller's hold on it
  std::set<std::string> unqueued_;         // ids of arrived symbols whose dumps wait to be queued
  std::thread worker_;
};

}  // namespace qora::collector
