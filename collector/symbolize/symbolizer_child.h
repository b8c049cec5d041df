#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/scoped_fd.h"

namespace qora::collector {

struct ChildLimits {
  uint64_t addressSpaceBytes = uint64_t{8} << 30;  // RLIMIT_AS: a PDB of gigabytes is mapped whole
  uint64_t cpuSeconds = 300;                       // RLIMIT_CPU, over the child's life (it is then restarted)
};

// One running symbolizer, spoken to line by line on its standard input and output, and killed (SIGKILL,
// then reaped) when it is destroyed. Every wait has a deadline; a child that does not keep to the
// protocol is not asked again, but replaced.
class SymbolizerChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `executable` with `arguments` by posix_spawn (no shell, no search of PATH), in its own process
  // group, in `workingFolder`, with an empty environment but LC_ALL=C, standard error to /dev/null and no
  // other descriptor of the collector's. The resource limits are set on the child by prlimit(2) before
  // the first request is written: the child reads no input before them. Nothing when it cannot start;
  // `error` says why.
  static std::unique_ptr<SymbolizerChild> Start(const std::string& executable, const std::vector<std::string>& arguments,
                                                const std::filesystem::path& workingFolder, ChildLimits limits,
                                                std::string& error);
  ~SymbolizerChild();
  SymbolizerChild(const SymbolizerChild&) = delete;
  SymbolizerChild& operator=(const SymbolizerChild&) = delete;

  enum class Outcome { kAnswered, kTimedOut, kDied, kLineTooLong };
  struct Reply {
    Outcome outcome = Outcome::kDied;
    std::string line;  // without its newline, when answered
  };

  // Writes `request` (one line, with its newline) and reads one line of answer of at most
  // `maxLineBytes`, all before `deadline`.
  Reply Ask(std::string_view request, Clock::time_point deadline, size_t maxLineBytes);

  // Bytes that came after the last answer's line: the child said more than it was asked.
  bool SaidMore() const { return !pending_.empty(); }
  // Whether the child is still there and has said nothing since its last answer: asked before each
  // request, so that an answer that came late or unasked is never taken for the next one's.
  bool Quiet();
  pid_t Pid() const { return pid_; }

 private:
  SymbolizerChild(pid_t pid, ScopedFd input, ScopedFd output)
      : pid_(pid), input_(std::move(input)), output_(std::move(output)) {}
  bool WriteAll(std::string_view bytes, Clock::time_point deadline);

  pid_t pid_;
  ScopedFd input_;   // the child's standard input, our end (non-blocking)
  ScopedFd output_;  // its standard output, our end (non-blocking)
  std::string pending_;
};

}  // namespace qora::collector
