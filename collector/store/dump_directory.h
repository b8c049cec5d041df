#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qora::collector {

// The folder that holds the uploaded dumps, one file each. File names are made here (the receive
// time and a random number), never from anything a peer sent, and a name read back from the
// database is used only when it has that shape.
class DumpDirectory {
 public:
  // Creates the folder when it is missing (its parent must exist), 0700, and removes what unfinished
  // writes left in it an hour ago or more (younger temporary files may be another collector's, writing
  // into the same folder now). Throws std::runtime_error.
  explicit DumpDirectory(std::string path);

  // Writes the bytes to a new file and makes the file and its name durable (written to a temporary
  // name, synced, linked to its name, which never replaces a file, the temporary name removed, the
  // folder synced) before it returns the name. Throws std::runtime_error.
  std::string Write(std::string_view bytes, int64_t receivedAtMs);
  // The file's bytes; nothing when the name is not one this class makes or the file is gone.
  std::optional<std::string> Read(std::string_view name) const;
  void Remove(std::string_view name) noexcept;

  static bool IsDumpName(std::string_view name);
  const std::string& path() const { return path_; }

 private:
  void RemoveUnfinished() noexcept;

  std::string path_;
};

}  // namespace qora::collector
