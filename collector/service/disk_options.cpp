#include "service/disk_options.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qora::collector {

void AddDiskOptions(CLI::App& app, DiskSettings& settings) {
  app.add_option("--dump-quota", settings.dumpQuotaBytes,
                 "most bytes the dump files may hold (e.g. 10GiB); the oldest files go first (default: 10GiB or a "
                 "tenth of the dump folder's filesystem, whichever is smaller); unreadable dumps get a hundredth of it")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(uint64_t{1} << 20, uint64_t{1} << 50))
      ->envname("QORA_COLLECTOR_DUMP_QUOTA");
  app.add_option("--dump-retain-days", settings.dumpRetainDays,
                 "drop dump files older than this many days; their rows and counts stay (default: keep them "
                 "until the quota or the group cap takes them)")
      ->check(CLI::Range(1, 1000000))
      ->envname("QORA_COLLECTOR_DUMP_RETAIN_DAYS");
  app.add_option("--dumps-per-group", settings.dumpsPerGroup,
                 "dump files kept per crash group, the newest; older ones lose their file but keep their row")
      ->capture_default_str()
      ->check(CLI::Range(int64_t{1}, int64_t{1000000}))
      ->envname("QORA_COLLECTOR_DUMPS_PER_GROUP");
  app.add_option("--min-free-space", settings.minFreeSpace,
                 "free space each filesystem the collector writes must keep (e.g. 1GiB); below it crash uploads get "
                 "503 before their body is read, and the rest is left for events (default: 1GiB or 5% of each "
                 "filesystem, whichever is smaller)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(uint64_t{0}, uint64_t{1} << 50))
      ->envname("QORA_COLLECTOR_MIN_FREE_SPACE");
}

DumpLimits DumpLimitsFor(const DiskSettings& settings, const std::string& dumpFolder) {
  DumpLimits limits;
  if (settings.dumpQuotaBytes) {
    limits.quotaBytes = *settings.dumpQuotaBytes;
  } else {
    struct statvfs info {};
    if (statvfs(dumpFolder.c_str(), &info) != 0) {
      throw std::runtime_error("cannot read the filesystem of --dump-dir " + dumpFolder + ": " + std::strerror(errno));
    }
    limits.quotaBytes = DefaultDumpQuota(static_cast<uint64_t>(info.f_blocks) * info.f_frsize);
  }
  limits.unreadableBytes = UnreadableShare(limits.quotaBytes);
  limits.perGroup = settings.dumpsPerGroup;
  limits.retainDays = settings.dumpRetainDays;
  return limits;
}

std::vector<WatchedFolder> WrittenFolders(const std::string& databaseUrl, const std::string& journalFolder,
                                          const std::string& dumpFolder) {
  std::vector<WatchedFolder> folders = {{"journal", journalFolder}, {"dumps", dumpFolder}};
  const std::string sqlitePrefix = "sqlite:";
  if (databaseUrl.rfind(sqlitePrefix, 0) == 0) {
    const std::string file = databaseUrl.substr(sqlitePrefix.size());
    const size_t slash = file.rfind('/');
    folders.push_back({"database", slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash)});
  }
  return folders;
}

}  // namespace qora::collector
