#pragma once

// Handles and sockets that close themselves: one owner per system object, closed when the owner goes
// out of scope, or earlier through Close() where the close's result or its moment matters. No heap and
// no exceptions, so the agent's own code can use it.

#include <windows.h>
#include <winsock.h>

namespace qora {

template <typename Kind>
class Scoped {
 public:
  typedef typename Kind::Value Value;

  explicit Scoped(Value value) : value_(value) {}
  ~Scoped() { Close(); }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  Value get() const { return value_; }
  bool held() const { return Kind::Held(value_); }

  // Closes the object now. True when it closed, or when nothing was held.
  bool Close() {
    if (!held()) {
      return true;
    }
    const bool closed = Kind::Close(value_);
    value_ = Kind::None();
    return closed;
  }

 private:
  Value value_;
};

// A kernel object: a file, a process, a thread, an event. The system reports "none" as NULL from some
// calls and as INVALID_HANDLE_VALUE from others; neither is closed.
struct KernelHandleKind {
  typedef HANDLE Value;
  static bool Held(HANDLE handle) { return handle != NULL && handle != INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE handle) { return CloseHandle(handle) != FALSE; }
  static HANDLE None() { return NULL; }
};

// A search opened by FindFirstFile.
struct FindHandleKind {
  typedef HANDLE Value;
  static bool Held(HANDLE search) { return search != INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE search) { return FindClose(search) != FALSE; }
  static HANDLE None() { return INVALID_HANDLE_VALUE; }
};

struct SocketKind {
  typedef SOCKET Value;
  static bool Held(SOCKET socket) { return socket != INVALID_SOCKET; }
  static bool Close(SOCKET socket) { return closesocket(socket) == 0; }
  static SOCKET None() { return INVALID_SOCKET; }
};

typedef Scoped<KernelHandleKind> ScopedHandle;
typedef Scoped<FindHandleKind> ScopedFind;
typedef Scoped<SocketKind> ScopedSocket;

}  // namespace qora
