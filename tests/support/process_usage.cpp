#include "support/process_usage.h"

#include <psapi.h>

#include <vector>

namespace qora::test {
namespace {

// SystemExtendedHandleInformation: one entry per open handle in the system.
constexpr ULONG kSystemExtendedHandleInformation = 64;

struct HandleEntry {
  PVOID object;
  ULONG_PTR uniqueProcessId;
  ULONG_PTR handleValue;
  ULONG grantedAccess;
  USHORT creatorBackTraceIndex;
  USHORT objectTypeIndex;
  ULONG handleAttributes;
  ULONG reserved;
};

struct HandleTable {
  ULONG_PTR numberOfHandles;
  ULONG_PTR reserved;
  HandleEntry handles[1];
};

typedef LONG(NTAPI* QuerySystemInformation)(ULONG, PVOID, ULONG, PULONG);

DWORD CountHandlesInSystemTable(DWORD processId) {
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == NULL) return 0;
  std::vector<char> buffer(1 << 20);
  for (int attempt = 0; attempt < 6; ++attempt) {
    ULONG needed = 0;
    const LONG status = query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) {
      const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
      DWORD count = 0;
      for (ULONG_PTR i = 0; i < table->numberOfHandles; ++i) {
        if (table->handles[i].uniqueProcessId == processId) ++count;
      }
      return count;
    }
    buffer.resize(buffer.size() * 2);  // the table did not fit
  }
  return 0;
}

SIZE_T CommittedPrivateBytes(HANDLE process) {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION region;
  for (const char* at = NULL; VirtualQueryEx(process, at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return total;
}

}  // namespace

ProcessUsage ReadProcessUsage(HANDLE process) {
  ProcessUsage usage;
  if (GetProcessHandleCount(process, &usage.handles) && usage.handles != 0) {
    usage.sources = "handle count";
  } else {
    usage.handles = CountHandlesInSystemTable(GetProcessId(process));
    usage.sources = "system handle table";
  }
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters) &&
      counters.PrivateUsage != 0) {
    usage.privateBytes = counters.PrivateUsage;
    usage.sources += ", private usage";
  } else {
    usage.privateBytes = CommittedPrivateBytes(process);
    usage.sources += ", committed private memory";
  }
  return usage;
}

}  // namespace qora::test
