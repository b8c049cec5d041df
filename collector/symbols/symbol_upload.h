#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/symbols/debug_link_crc.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"
#include "host/scoped_fd.h"
#include "symbols/store_quota.h"
#include "symbols/symbol_id_check.h"

namespace qora::collector {

enum class SymbolStoreStatus {
  kOk,             // a piece taken, or the file stored
  kAlreadyStored,  // a file is at that place already; it is never replaced
  kTooLarge,       // past the store's largest file
  kQuotaFull,      // the store's quota would be exceeded
  kNoRoom,         // the disk would fall below its free-space floor
  kIdMismatch,     // the bytes are not a file that belongs under that id
  kFailed,         // the disk failed to take it
};

// The status as a word for logs and answers; the suggested HTTP answers are 201 (stored), 409, 413,
// 507, 507, 400 and 500.
const char* SymbolStoreStatusText(SymbolStoreStatus status);

struct SymbolStoreResult {
  SymbolStoreStatus status = SymbolStoreStatus::kOk;
  std::string detail;  // why, for the uploader, when not kOk
  bool ok() const { return status == SymbolStoreStatus::kOk; }
};

// One file being stored, fed piece by piece as the request body arrives; never held in memory. After
// any refusal the upload is over: its temporary file is gone and later calls refuse again. Dropping an
// upload that was not finished (a client gone mid-body) removes what it wrote.
class SymbolUpload {
 public:
  ~SymbolUpload();
  SymbolUpload(const SymbolUpload&) = delete;
  SymbolUpload& operator=(const SymbolUpload&) = delete;

  SymbolStoreResult Append(const void* data, size_t size);
  // Checks the whole file against its id, makes it durable and puts it in place; kOk only when it is
  // safe on disk.
  SymbolStoreResult Finish();

  uint64_t BytesWritten() const { return written_; }

 private:
  friend class SymbolStore;
  struct Limits {
    uint64_t maxFileBytes;
    std::function<bool(uint64_t)> hasRoom;
  };
  SymbolUpload(StorePath path, ScopedFd folder, ScopedFd file, std::string tempName, Limits limits,
               std::shared_ptr<StoreQuota> quota);

  SymbolStoreResult Refuse(SymbolStoreStatus status, std::string detail);
  bool HeadLooksRight() const;
  void Discard();

  StorePath path_;
  ScopedFd folder_;  // the id's folder, where the temporary file and the file live
  ScopedFd file_;
  std::string tempName_;
  Limits limits_;
  std::shared_ptr<StoreQuota> quota_;
  uint64_t written_ = 0;
  uint64_t nextRoomCheck_ = 0;
  unsigned char head_[kSymbolHeadBytes] = {};
  bool over_ = false;
  // Under a code id: the debug link CRC of the bytes so far, and the images stored under that code id,
  // which may vouch for a debug file of another time stamp by their debug links (DebugLinkWitness).
  symbols::DebugLinkCrc crc_;
  std::function<std::vector<symbols::PeImage>()> imagesUnderId_;
};

struct SymbolUploadStart {
  std::unique_ptr<SymbolUpload> upload;  // null when refused
  SymbolStoreResult refusal;
};

}  // namespace qora::collector
