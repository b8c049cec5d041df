#pragma once

#include <string>

namespace qora::collector::test {

// A fresh folder under /tmp for one test, removed with all it holds when the test ends. One open to
// everyone can be written by a process that runs as another user: a collector that dropped its rights,
// or nginx's workers.
class ScratchFolder {
 public:
  enum class Access { Owner, Everyone };

  explicit ScratchFolder(Access access = Access::Owner);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // Writes `text` to the file `name` in the folder and gives the file's path.
  std::string Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

}  // namespace qora::collector::test
