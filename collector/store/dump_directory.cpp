#include "store/dump_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <stdexcept>

#include "host/scoped_fd.h"

namespace qora::collector {
namespace {

constexpr std::string_view kPrefix = "crash-";
constexpr std::string_view kSuffix = ".dmp";
constexpr size_t kDigitsOfTime = 13;
constexpr size_t kDigitsOfNonce = 16;
constexpr std::string_view kIncomingPrefix = ".incoming-";
// A temporary file older than this was left by a write that will never finish.
constexpr time_t kStaleWriteSeconds = 3600;

std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void SyncPath(const std::string& path) {
  ScopedFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) throw Failure("cannot open " + path);
  const int synced = fsync(folder.get());
  folder.Reset();
  if (synced != 0) throw Failure("cannot sync " + path);
}

struct CloseFolder {
  void operator()(DIR* folder) const { closedir(folder); }
};

std::string Nonce() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static const char kHex[] = "0123456789abcdef";
  uint64_t value = generator();
  std::string text(kDigitsOfNonce, '0');
  for (size_t i = kDigitsOfNonce; i-- > 0; value >>= 4) text[i] = kHex[value & 15];
  return text;
}

}  // namespace

DumpDirectory::DumpDirectory(std::string path) : path_(std::move(path)) {
  // A dump holds a process's memory: passwords, keys, whatever the user had open. Nobody but the
  // collector reads it, whatever the umask.
  if (mkdir(path_.c_str(), 0700) != 0 && errno != EEXIST) throw Failure("cannot create --dump-dir " + path_);
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    throw std::runtime_error("--dump-dir " + path_ + " is not a folder");
  }
  if ((info.st_mode & 077) != 0 && info.st_uid == geteuid() && chmod(path_.c_str(), 0700) != 0) {
    throw Failure("cannot make --dump-dir " + path_ + " private");
  }
  RemoveUnfinished();
}

void DumpDirectory::RemoveUnfinished() noexcept {
  // What a crash in the middle of a write left: never answered, never counted. Only once it is old:
  // collectors sharing the folder write their own temporary files at this moment, and a write of one
  // dump, whose bytes are all in memory, takes seconds at the most.
  const std::unique_ptr<DIR, CloseFolder> folder(opendir(path_.c_str()));
  if (!folder) return;
  const time_t now = time(nullptr);
  while (const dirent* entry = readdir(folder.get())) {
    const std::string_view name = entry->d_name;
    if (name.substr(0, kIncomingPrefix.size()) != kIncomingPrefix) continue;
    const std::string file = path_ + "/" + std::string(name);
    struct stat info {};
    if (lstat(file.c_str(), &info) == 0 && now - info.st_mtime > kStaleWriteSeconds) unlink(file.c_str());
  }
}

bool DumpDirectory::IsDumpName(std::string_view name) {
  if (name.size() != kPrefix.size() + kDigitsOfTime + 1 + kDigitsOfNonce + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view time = name.substr(kPrefix.size(), kDigitsOfTime);
  const std::string_view nonce = name.substr(kPrefix.size() + kDigitsOfTime + 1, kDigitsOfNonce);
  if (name[kPrefix.size() + kDigitsOfTime] != '-') return false;
  for (char c : time) {
    if (c < '0' || c > '9') return false;
  }
  for (char c : nonce) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

std::string DumpDirectory::Write(std::string_view bytes, int64_t receivedAtMs) {
  std::string time = std::to_string(receivedAtMs < 0 ? 0 : receivedAtMs);
  if (time.size() < kDigitsOfTime) time.insert(0, kDigitsOfTime - time.size(), '0');
  time = time.substr(time.size() - kDigitsOfTime);
  const std::string name = std::string(kPrefix) + time + "-" + Nonce() + std::string(kSuffix);
  const std::string temporary = path_ + "/" + std::string(kIncomingPrefix) + name;
  ScopedFd file(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.valid()) throw Failure("cannot create " + temporary);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::runtime_error error = Failure("cannot write " + temporary);
      file.Reset();
      unlink(temporary.c_str());
      throw error;
    }
    written += static_cast<size_t>(n);
  }
  if (fdatasync(file.get()) != 0) {
    const std::runtime_error error = Failure("cannot sync " + temporary);
    file.Reset();
    unlink(temporary.c_str());
    throw error;
  }
  file.Reset();
  const std::string final = path_ + "/" + name;
  // link() rather than rename(): it refuses to replace a file of that name, however unlikely.
  if (link(temporary.c_str(), final.c_str()) != 0) {
    const std::runtime_error error = Failure("cannot name " + final);
    unlink(temporary.c_str());
    throw error;
  }
  unlink(temporary.c_str());
  SyncPath(path_);
  return name;
}

std::optional<std::string> DumpDirectory::Read(std::string_view name) const {
  if (!IsDumpName(name)) return std::nullopt;
  const std::string file = path_ + "/" + std::string(name);
  const ScopedFd dump(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!dump.valid()) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(dump.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

void DumpDirectory::Remove(std::string_view name) noexcept {
  if (!IsDumpName(name)) return;
  unlink((path_ + "/" + std::string(name)).c_str());
}

}  // namespace qora::collector
