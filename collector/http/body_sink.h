#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "http/web_exchange.h"

namespace qora::collector {

// Where a streamed body goes as it arrives (a file of gigabytes, say), instead of being held in
// memory. Dropping a sink before Finish means the body never came whole (the sender went, or missed
// its deadline or pace): whatever it wrote is to be undone then.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The next piece, on the connection front's thread, which reads every connection of the listener:
  // it must not wait long (a write to the page cache, not an fsync). An answer refuses the rest of the
  // body: it is sent at once and the sink is dropped.
  virtual std::optional<WebAnswer> Take(std::string_view piece) = 0;
  // The whole body is in: makes it durable and answers, on the listener's heavy pool.
  virtual void Finish(const WebRequest& request, WebAnswer& answer) = 0;
};

// Opens a sink for a request whose head passed the password and the route's admission checks, on the
// front's thread (so quick, like an admission check). Returns null with `refusal` set to answer at
// once, without reading the body.
using BodySinkFactory = std::function<std::unique_ptr<BodySink>(const WebRequest& head, WebAnswer& refusal)>;

}  // namespace qora::collector
