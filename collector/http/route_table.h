#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "http/web_exchange.h"

namespace qora::collector {

// How a GET route is run.
struct RouteOptions {
  // Reads that may take long (exports, pages over the whole history) run on the small pool of heavy
  // reads, never on a worker of the event intake.
  bool heavy = false;
  // Carried out even when the sender has already gone (the agent sends and closes without reading).
  // Any other route's work is skipped for a sender that is gone: nobody would read its answer.
  bool evenWhenSenderGone = false;
};

inline constexpr RouteOptions kHeavyRead{true, false};
inline constexpr RouteOptions kCarriedOutForGoneSender{false, true};

// The one kind of request body the collector reads: bounded in size, and read in full under one
// overall deadline that progress does not restart. A larger Content-Length is refused with 413 before
// a byte of the body is read; a body that does not arrive in time ends the connection unanswered.
struct BodyLimit {
  size_t maxBytes = 0;
  std::chrono::milliseconds deadline{10000};
  // Asked with the head's Content-Length before a byte of the body is read: false answers 503 at
  // once (no room on disk, say), so that nothing is read that could not be kept. Cheap: it runs on
  // the intake worker.
  std::function<bool(uint64_t contentLength)> admits;
};

struct Route {
  std::string method;  // "GET" (which also answers HEAD) or "POST"
  WebHandler handler;
  RouteOptions options;
  BodyLimit body;  // POST only
};

// The paths one listener serves. Paths match exactly, except that a path other than "/" that ends in
// "/" also serves every path one segment below it ("/api/crashes/" serves "/api/crashes/0123abcd"; the
// handler reads the segment from request.path). Anything else is 404 with an empty body, and a known path asked with
// another method is 405. Routes are added before serving starts, never after.
//
// A POST route, for example an upload of bounded size:
//   routes.Post("/upload", BodyLimit{4 << 20, std::chrono::seconds(30)},
//               [](const WebRequest& request, WebAnswer& answer) { ... request.body ... });
// Its handler runs only once the whole body is in memory. Content-Length is required (411 without
// it, or with Transfer-Encoding), and one above maxBytes is refused with 413 before a byte of the body
// is read. The body must arrive within `deadline` of the head, however steadily it trickles; a body
// that does not is dropped with its connection, unanswered. POST routes always run on the listener's
// pool of heavy work (--heavy-reads threads), never on an intake worker. With
// options.evenWhenSenderGone, a sender that sent its whole body and closed at once is still served.
class RouteTable {
 public:
  void Get(std::string path, WebHandler handler, RouteOptions options = {});
  void Post(std::string path, BodyLimit limit, WebHandler handler, RouteOptions options = kHeavyRead);

  // The route for that path, or nullptr when the path is not served at all.
  const Route* Find(std::string_view path) const;
  const std::map<std::string, Route, std::less<>>& routes() const { return routes_; }

 private:
  std::map<std::string, Route, std::less<>> routes_;
};

}  // namespace qora::collector
