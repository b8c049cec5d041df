#include "crash/win/upload_dumps.h"

#include <winsock.h>

#include "common/protocol/crash_contract.h"
#include "common/protocol/monitor_contract.h"
#include "crash/upload_request.h"
#include "crash/win/dumps_folder.h"
#include "log/win/log.h"
#include "win/scoped_handle.h"

namespace qora {
namespace {

// The dump streams from the file through this buffer.
constexpr DWORD kStreamBytes = 4096;
// The answer's status line is looked for in its first bytes.
constexpr uint32_t kAnswerBytes = 256;

// A point in time as a tick count, and the time left until it (0 once passed).
struct Deadline {
  DWORD start;
  DWORD millis;
};

DWORD MillisLeft(const Deadline& deadline) {
  const DWORD spent = GetTickCount() - deadline.start;
  return spent >= deadline.millis ? 0 : deadline.millis - spent;
}

// Waits until the socket can be written (or read), at most until the deadline.
bool WaitReady(SOCKET socket, bool write, const Deadline& deadline) {
  const DWORD left = MillisLeft(deadline);
  if (left == 0) {
    return false;
  }
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(socket, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket, &failed);
  timeval wait = {static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
  return select(0, write ? NULL : &ready, write ? &ready : NULL, &failed, &wait) > 0 && FD_ISSET(socket, &ready) &&
         !FD_ISSET(socket, &failed);
}

bool Connect(SOCKET socket, const char* host, const Deadline& deadline) {
  const hostent* found = gethostbyname(host);
  if (found == NULL || found->h_addrtype != AF_INET || found->h_length != sizeof(in_addr) ||
      found->h_addr_list[0] == NULL) {
    Log("DNS lookup failure\n");
    return false;
  }
  u_long nonBlocking = 1;
  // FIONBIO's value does not fit the long that the call takes: the header's own macro wraps it.
  ioctlsocket(socket, static_cast<long>(static_cast<int>(FIONBIO)), &nonBlocking);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(kWebServerPort);
  CopyMemory(&address.sin_addr, found->h_addr_list[0], sizeof address.sin_addr);
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      (WSAGetLastError() != WSAEWOULDBLOCK || !WaitReady(socket, true, deadline))) {
    Log("connect() failed\n");
    return false;
  }
  return true;
}

bool SendAll(SOCKET socket, const char* bytes, int count, const Deadline& deadline) {
  while (count > 0) {
    const int sent = send(socket, bytes, count, 0);
    if (sent > 0) {
      bytes += sent;
      count -= sent;
    } else if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK || !WaitReady(socket, true, deadline)) {
      return false;
    }
  }
  return true;
}

// The dump's bytes, read in fixed pieces; exactly `size` of them, or a failure.
bool StreamFile(SOCKET socket, HANDLE file, DWORD size, const Deadline& deadline) {
  char piece[kStreamBytes];
  while (size > 0) {
    DWORD got = 0;
    if (!ReadFile(file, piece, size < kStreamBytes ? size : kStreamBytes, &got, NULL) || got == 0) {
      return false;
    }
    if (!SendAll(socket, piece, static_cast<int>(got), deadline)) {
      return false;
    }
    size -= got;
  }
  return true;
}

// The answer's status code, or 0 when none came before the deadline or the close.
uint32_t ReadAnswer(SOCKET socket, const Deadline& deadline) {
  char answer[kAnswerBytes];
  uint32_t count = 0;
  while (count < kAnswerBytes) {
    const uint32_t status = ParseAnswerStatus(answer, count);
    if (status != 0) {
      return status;
    }
    if (!WaitReady(socket, false, deadline)) {
      return 0;
    }
    const int got = recv(socket, answer + count, static_cast<int>(kAnswerBytes - count), 0);
    if (got <= 0) {
      return ParseAnswerStatus(answer, count);
    }
    count += static_cast<uint32_t>(got);
  }
  return ParseAnswerStatus(answer, count);
}

void NarrowName(const wchar_t* name, char (&narrow)[kDumpNameCapacity]) {
  uint32_t at = 0;
  for (; name[at] != 0 && at + 1 < kDumpNameCapacity; ++at) {
    narrow[at] = static_cast<char>(name[at]);  // the agent's dump names are ASCII
  }
  narrow[at] = 0;
}

// Sends one dump; the web server's status code, or 0 when no answer came.
uint32_t SendDump(const char* host, HANDLE file, DWORD size, const wchar_t* name, const DumpNameFields& fields) {
  const Deadline deadline = {GetTickCount(), kDumpUploadMillis};
  char fileName[kDumpNameCapacity];
  NarrowName(name, fileName);
  LARGE_INTEGER counter;  // varies the form's boundary from one upload to the next
  QueryPerformanceCounter(&counter);
  const UploadFields upload = {host, fields.session.csid.chars, fields.session.cid.chars, fields.version.chars,
                               fileName, static_cast<uint32_t>(counter.LowPart) ^ GetCurrentProcessId(),
                               GetTickCount() ^ size};
  UploadHeadText head;
  UploadTailText tail;
  if (!BuildUpload(upload, size, head, tail)) {
    Log("crash dump too large to send\n");
    return 0;
  }
  ScopedSocket connection(socket(AF_INET, SOCK_STREAM, 0));
  if (!connection.held()) {
    Log("Unable to open socket\n");
    return 0;
  }
  if (!Connect(connection.get(), host, deadline)) {
    return 0;
  }
  if (!SendAll(connection.get(), head.chars, lstrlenA(head.chars), deadline) ||
      !StreamFile(connection.get(), file, size, deadline) ||
      !SendAll(connection.get(), tail.chars, lstrlenA(tail.chars), deadline)) {
    Log("send() failed\n");
    return 0;
  }
  return ReadAnswer(connection.get(), deadline);
}

void UploadDump(const char* host, const DumpPathText& folder, const wchar_t* name) {
  DumpNameFields fields;
  ParseDumpName(name, fields);  // found by its name, so the name is one of the agent's
  DumpPathText path;
  DumpFilePath(folder, name, path);
  Log("uploading crash dump ");
  LogWide(name);
  Log("\n");
  uint32_t status = 0;
  {
    ScopedHandle file(CreateFileW(path.chars, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, NULL));
    if (!file.held()) {
      Log("cannot open the crash dump (");
      LogNumber(GetLastError());
      Log(")\n");
      return;
    }
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(file.get(), &sizeHigh);
    if (size == INVALID_FILE_SIZE || sizeHigh != 0) {
      Log("cannot read the crash dump's size\n");
      return;
    }
    status = SendDump(host, file.get(), size, name, fields);
  }
  Log("crash dump upload answered ");
  LogNumber(status);
  if (!UploadAccepted(status)) {
    Log(", kept for the next try\n");
    return;
  }
  Log(", removed\n");
  DeleteFileW(path.chars);
}

}  // namespace

void UploadPendingDumps(const char* host) {
  DumpPathText folder;
  if (!DumpsFolderPath(folder)) {
    return;
  }
  // Windows Sockets started once for all of them; only a start-up that succeeded is cleaned up.
  bool started = false;
  DumpNameText last;
  EmptyText(last);
  for (uint32_t sent = 0; sent < kKeptDumps; ++sent) {
    DumpNameText next;
    uint32_t count = 0;
    if (!FindOldestDump(folder, last.chars, next, count)) {
      break;
    }
    if (!started) {
      WSADATA sockets;
      started = WSAStartup(MAKEWORD(1, 1), &sockets) == 0;
    }
    UploadDump(host, folder, next.chars);
    CopyBounded(last, next.chars);
  }
  if (started) {
    WSACleanup();
  }
}

}  // namespace qora
