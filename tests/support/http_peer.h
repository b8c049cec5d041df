#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qora::test {

// A web server stand-in on 127.0.0.1 port 80. It records the bytes of every connection, byte for byte,
// until the other side closes; or it closes each connection at once; or it accepts and never reads; or
// it resets each connection (an abortive close), at once or once the request is there, unread.
// A server that refuses is simply one that is not listening.
// In Answer mode it records a request that has a body (a POST with its Content-Length) once the body is
// all there, answers it with the next status of its script (200 once the script has run out) and closes;
// every other request it records as in Record mode.
class HttpPeer {
 public:
  enum class Mode { Record, CloseAtOnce, NeverRead, ResetAtOnce, ResetOnceSent, Answer };

  explicit HttpPeer(Mode mode = Mode::Record, std::vector<int> answers = {});
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  bool listening() const { return listener_ != kNoSocket; }
  std::vector<std::string> Requests() const;
  // Waits until at least `count` connections have been recorded (or accepted, in the other modes).
  bool WaitConnections(size_t count, DWORD timeoutMillis) const;
  // When the connection of request `index` was accepted.
  ULONGLONG AcceptedAt(size_t index) const;

 private:
  static constexpr uintptr_t kNoSocket = ~static_cast<uintptr_t>(0);
  void Serve();
  std::string ReadUntilClosed(uintptr_t connection) const;
  std::string ReadAndAnswer(uintptr_t connection);

  Mode mode_;
  std::vector<int> answers_;
  size_t answered_ = 0;
  uintptr_t listener_ = kNoSocket;
  bool stopping_ = false;
  std::vector<uintptr_t> heldOpen_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<ULONGLONG> acceptedAt_;
  std::thread server_;
};

}  // namespace qora::test
