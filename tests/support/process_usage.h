#pragma once

#include <windows.h>

#include <string>

namespace qora::test {

// What a process holds, read from outside through a handle to it.
struct ProcessUsage {
  DWORD handles = 0;
  SIZE_T privateBytes = 0;
  std::string sources;  // where the two figures came from
};

// The process's handle count (GetProcessHandleCount) and private bytes (PROCESS_MEMORY_COUNTERS_EX).
// Wine answers both with 0 for any process; the figures then come from the system's handle table
// and from the process's committed private memory, which mean the same.
ProcessUsage ReadProcessUsage(HANDLE process);

}  // namespace qora::test
