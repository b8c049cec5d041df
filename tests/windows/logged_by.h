#pragma once

// Seeing what agent code writes to the log file, from inside the test process.
#include <string>

#include "log/win/log.h"
#include "support/files.h"

namespace qora::test {

// Empties the log file and takes this process's first log piece, which would otherwise empty the
// file again later; from here on every piece appends.
inline void StartFreshAgentLog() {
  MakeDirectories(QoraFolder());
  DeleteFileIfPresent(AgentLogPath());
  qora::AppendToLogFile("");
}

// What `action` adds to the agent's log file.
template <typename Action>
std::string LoggedBy(Action action) {
  const std::string before = ReadFileBytes(AgentLogPath());
  action();
  const std::string after = ReadFileBytes(AgentLogPath());
  return after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : "log rewritten: " + after;
}

}  // namespace qora::test
