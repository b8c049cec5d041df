#include "store/sqlite_write_queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <utility>

namespace qora::collector {

std::shared_ptr<SqliteWriteQueue> SqliteWriteQueue::Of(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return nullptr;
  // By device and inode: a relative name, an absolute one and a link are one file.
  static std::mutex registryMutex;
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<SqliteWriteQueue>> registry;
  std::lock_guard<std::mutex> lock(registryMutex);
  for (auto entry = registry.begin(); entry != registry.end();) {
    entry = entry->second.expired() ? registry.erase(entry) : std::next(entry);
  }
  std::weak_ptr<SqliteWriteQueue>& slot = registry[{info.st_dev, info.st_ino}];
  std::shared_ptr<SqliteWriteQueue> queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<SqliteWriteQueue>();
    slot = queue;
  }
  return queue;
}

bool SqliteWriteQueue::Enter(std::chrono::milliseconds most) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  const bool turn = turn_.wait_for(lock, most, [&] { return !inside_ && waiting_.front() == ticket; });
  if (!turn) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    // This writer may have been first in line: the one after it is first now.
    turn_.notify_all();
    return false;
  }
  waiting_.pop_front();
  inside_ = true;
  return true;
}

void SqliteWriteQueue::Leave() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inside_ = false;
  }
  turn_.notify_all();
}

}  // namespace qora::collector
