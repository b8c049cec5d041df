#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/scoped_fd.h"
#include "http/body_sink.h"
#include "http/request_parse.h"

namespace qora::collector {

// A connection whose request head has been read in full (or refused), and its body too when the
// route takes one, handed from the reading thread to a worker. The worker owns the socket from then
// on and closes it.
struct ReceivedRequest {
  ScopedFd socket;  // none when the peer had closed or reset the connection: nobody is left to answer
  std::string bytes;  // the head and whatever followed it in the same reads
  size_t headLength = 0;  // the head's own bytes at the start of `bytes`, as the front found them
  std::optional<ParsedHead> head;  // parsed once, by whoever first needed it
  std::string peer;   // the peer's IP address
  int peerPort = 0;
  int64_t receivedAtMs = 0;  // UTC, when the head was complete
  int refuseWith = 0;        // 414 or 431 when the head broke a limit and is not to be parsed
  size_t acceptor = 0;       // which of the listening threads took the connection
  size_t answeredBefore = 0;  // requests already answered on this connection (a proxy's, kept open)
  std::shared_ptr<BodySink> sink;  // a streamed body's, which took the whole body instead of `bytes`
  size_t heldBodyBytes = 0;  // what its body holds of the listener's body memory until it is answered
};

}  // namespace qora::collector
