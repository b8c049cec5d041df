#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_sink.h"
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
  // A path that ends in "/" serves every path below it, at any depth, not only one segment down (a
  // store laid out in folders); a route registered at a deeper path still wins.
  bool wholeTree = false;
};

inline constexpr RouteOptions kHeavyRead{true, false};
inline constexpr RouteOptions kCarriedOutForGoneSender{false, true};

// The one kind of request body the collector reads: bounded in size, and read in full under one
// overall deadline that progress does not restart, and at a least pace: after the grace, the body
// must have come at `leastBytesPerSecond` on average since the grace ended. A larger Content-Length is
// refused with 413 before a byte of the body is read; a body that does not arrive in time, or
// falls behind the pace, ends the connection unanswered.
struct BodyLimit {
  size_t maxBytes = 0;
  std::chrono::milliseconds deadline{10000};
  // When above 0, the deadline grows by a second for each this many bytes the head declares, so that
  // a body of gigabytes has time to come while a small one is still held to the deadline above.
  size_t deadlineBytesPerSecond = 0;
  std::chrono::milliseconds paceGrace{10000};
  size_t leastBytesPerSecond = 16 * 1024;
};

// A check on a request's head, run before a byte of its body is read: nothing lets the request go on;
// an answer is sent at once instead (a 429 for a sender past its allowance, a 503 while the disk is
// too full to take the body), and the body is never read. It sees the parsed head with the sender's
// address (request.body is empty). It runs on the thread that reads heads for a whole listener, so it
// must be quick and never wait: a counter, a table lookup, a cached figure. An exception it throws
// answers 500.
using AdmissionCheck = std::function<std::optional<WebAnswer>(const WebRequest& head)>;

struct Route {
  // The path as registered, with "*" for the segment below a path that ends in "/" ("/crashes/*"):
  // what the metrics label its answers with, never the path asked, which any peer could make up.
  std::string name;
  std::string method;  // "GET" (which also answers HEAD), "POST" or "PUT"
  WebHandler handler;  // GET and POST
  RouteOptions options;
  BodyLimit body;  // POST and PUT
  std::vector<AdmissionCheck> admission;  // POST and PUT, run in the order added
  BodySinkFactory sink;  // PUT only: the body goes there as it arrives
  bool TakesBody() const { return method != "GET"; }
};

// The paths one listener serves. Paths match exactly, except that a path other than "/" that ends in
// "/" also serves every path one segment below it ("/api/crashes/" serves "/api/crashes/0123abcd"; the
// handler reads the segment from request.path), and a path registered with "*" as its next to last
// segment serves any one segment there ("/api/crashes/*/state" serves "/api/crashes/0123abcd/state").
// Anything else is 404 with an empty body, and a known path asked with
// another method is 405. Routes are added before serving starts, never after.
//
// A POST route, for example an upload of bounded size:
//   routes.Post("/upload", BodyLimit{4 << 20, std::chrono::seconds(30)},
//               [](const WebRequest& request, WebAnswer& answer) { ... request.body ... });
// Its handler runs only once the whole body is in memory. Content-Length is required (411 without
// it, or with Transfer-Encoding), and one above maxBytes is refused with 413 before a byte of the body
// is read. Then the route's admission checks run on the head (AddAdmissionCheck), and any of them may
// answer at once. The body is read by the connection front, which holds no thread while it waits,
// so bodies that trickle hold only their connections. It must arrive within `deadline` of the head,
// however steadily it trickles, and keep the least pace; a body that does not is dropped with its
// connection, unanswered. Once it is whole, the handler runs on the listener's pool of heavy work
// (--heavy-reads threads), never on an intake worker. A sender that half-closes its side once its
// body is out is still answered; with options.evenWhenSenderGone, one that closed or reset its
// connection after the whole body is still served, unanswered.
//
// A PUT route streams its body instead (a file of gigabytes that must never sit in memory):
//   routes.Put("/files/", BodyLimit{maxFile, std::chrono::seconds(60)},
//              [](const WebRequest& head, WebAnswer& refusal) -> std::unique_ptr<BodySink> { ... });
// The same head checks run first (411, 413, the password, the admission checks); then the factory
// opens a BodySink, or refuses with an answer sent at once. The front hands the sink each piece as it
// reads it, under the deadline (grown with the declared length by deadlineBytesPerSecond) and the
// least pace, and keeps none of it; the sink may refuse the rest with an answer. Once the body is
// whole, the sink's Finish answers on the heavy pool. Streamed bodies hold a file each rather than
// memory, so they have their own bound on how many run at once (ConnectionBudget::maxStreams), past
// which 503 comes from the head; their connections close after the answer. One path may carry a GET
// route and a PUT or POST route together: each is found by its method.
class RouteTable {
 public:
  void Get(std::string path, WebHandler handler, RouteOptions options = {});
  void Post(std::string path, BodyLimit limit, WebHandler handler, RouteOptions options = kHeavyRead);
  void Put(std::string path, BodyLimit limit, BodySinkFactory sink, RouteOptions options = kHeavyRead);
  // Adds a check to a POST or PUT route already added (std::logic_error for any other path).
  void AddAdmissionCheck(std::string_view path, AdmissionCheck check);

  // The route for that path that takes the method (GET also takes HEAD); when none does, another
  // route at that path (so that the caller answers 405); nullptr when the path is not served at all.
  const Route* Find(std::string_view path, std::string_view method = "GET") const;
  const std::multimap<std::string, Route, std::less<>>& routes() const { return routes_; }

 private:
  void Add(std::string path, Route route);
  // The route at `key` that takes the method; the first that does not goes to `other` if it is empty.
  const Route* FindAt(std::string_view key, std::string_view method, bool deeper, const Route*& other) const;

  std::multimap<std::string, Route, std::less<>> routes_;
};

}  // namespace qora::collector
