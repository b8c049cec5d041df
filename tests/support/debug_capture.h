#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "support/processes.h"

namespace qora::test {

// One text that the debuggee handed to the debugger output, with what two files held at that moment.
// The debuggee is stopped while the debugger looks, so the sizes show which sinks a piece had reached.
struct DebugText {
  std::string text;
  size_t stdoutBytes;
  size_t logBytes;
};

struct DebugRun {
  std::vector<DebugText> texts;
  bool exited = false;
  DWORD exitCode = 0;
};

// Runs commandLine as a debuggee (its standard output going to stdoutPath) until it exits or
// timeoutMillis pass, and collects its debugger output. onText runs for each text while the debuggee
// is stopped.
DebugRun RunUnderDebugger(const std::wstring& commandLine, const std::vector<EnvSetting>& env,
                          const std::wstring& stdoutPath, const std::wstring& logPath, DWORD timeoutMillis,
                          const std::function<void(const DebugText&)>& onText = nullptr);

}  // namespace qora::test
