#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "http/route_table.h"
#include "symbols/symbol_store.h"

namespace qora::collector {

struct SymbolRouteSettings {
  uint64_t maxFileBytes = uint64_t{4} << 30;  // --max-symbol-size: larger PUTs get 413 from the head
  // A PUT's body must come within this, grown by a second per MiB it declares, at the least pace.
  std::chrono::milliseconds baseDeadline{60000};
  // Whether the disks keep their free-space floor with a file of that many bytes stored; when not, a
  // PUT gets 503 from its head, before a byte of its body.
  std::function<bool(uint64_t bytes)> hasRoom;
  // Told the id of each file once it is stored (the crash analysis looks at the dumps that wanted it).
  // It runs before the uploader hears 201, and an exception it throws is the uploader's 500.
  std::function<void(const std::string& id)> stored;
};

// On the admin listener only (the public one has no symbol store):
//   GET and HEAD /symbols/<name>/<id>/<name>: a stored file, streamed from disk with its length; a
//     place not stored, or outside the layout, is 404 with nothing more said (debuggers probe for
//     index2.txt, compressed and pointer files, and go on after a 404).
//   PUT /symbols/<name>/<id>/<name>: stores a file, streamed to disk; 201 once it is durable, 400 for a
//     place outside the layout or a file that does not match its id, 409 when one is stored there (it
//     is never replaced), 413 past the size limit, 507 past the quota, 503 under the disk's floor.
//   GET /api/symbols?after=NAME/ID&limit=N: what the store holds, by name then id, with a Next-Page
//     header while there is more.
void AddSymbolStore(RouteTable& routes, SymbolStore& store, const SymbolRouteSettings& settings);

}  // namespace qora::collector
