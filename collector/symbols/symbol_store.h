#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/symbols/store_path.h"
#include "symbols/store_quota.h"
#include "symbols/symbol_upload.h"

namespace qora::collector {

struct SymbolStoreLimits {
  uint64_t maxFileBytes = uint64_t{4} << 30;  // a large product's PDB runs to gigabytes
  uint64_t quotaBytes = uint64_t{64} << 30;   // all files held together
};

// Whether the disk can take `bytes` more and keep the free space the operator asked for (statvfs, in
// the collector); asked when an upload starts, with its declared length, and again as it grows.
using SymbolRoomCheck = std::function<bool(uint64_t bytes)>;

struct StoredSymbol {
  StorePath path;
  std::filesystem::path file;  // to serve
  uint64_t size = 0;
  int64_t uploadedUnixSeconds = 0;
};

struct SymbolPage {
  std::vector<StoredSymbol> items;  // by name, then id
  std::optional<std::string> next;  // the `after` of the next page, when there is one
};

inline constexpr size_t kMaxSymbolPage = 1000;

// A symbol server's folder: `<root>/<name>/<id>/<name>`, folders 0700, files 0600. A file is written
// under a temporary name beside its place, checked against its id, made durable, then linked into
// place, which fails rather than replace a file already there; nothing else writes in the folder. Safe
// to use from several threads, and from several collectors sharing the folder (the quota is each
// collector's own count of it).
class SymbolStore {
 public:
  // Creates the folder when missing, totals what it holds and removes what uploads cut off by a crash
  // left (temporary files untouched for an hour). Throws std::filesystem::filesystem_error when the
  // folder cannot be made; nothing later throws for the folder's sake.
  SymbolStore(std::filesystem::path root, SymbolStoreLimits limits, SymbolRoomCheck hasRoom = nullptr);

  // The stored file at a place, if any.
  std::optional<StoredSymbol> Find(const StorePath& path) const;

  // Starts storing a file; `declaredBytes` is the request's Content-Length when it has one, so that a
  // file past the limits is refused before a byte is taken.
  SymbolUploadStart Begin(const StorePath& path, std::optional<uint64_t> declaredBytes);

  // Up to `limit` (at most kMaxSymbolPage) stored files after the place `after` names ("name/id", or
  // empty for the first page).
  SymbolPage List(std::string_view after, size_t limit) const;

  uint64_t BytesHeld() const { return quota_->Held(); }
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  SymbolStoreLimits limits_;
  SymbolRoomCheck hasRoom_;
  std::shared_ptr<StoreQuota> quota_;
};

}  // namespace qora::collector
