#include "symbols/symbol_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "symbols/file_bytes.h"

namespace qora::collector {

namespace {

// How often, in bytes written, an upload asks again whether the disk has room.
constexpr uint64_t kRoomCheckInterval = uint64_t{16} << 20;

bool WriteAll(int file, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t wrote = write(file, bytes, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

const char* SymbolStoreStatusText(SymbolStoreStatus status) {
  switch (status) {
    case SymbolStoreStatus::kOk: return "stored";
    case SymbolStoreStatus::kAlreadyStored: return "already stored";
    case SymbolStoreStatus::kTooLarge: return "file too large";
    case SymbolStoreStatus::kQuotaFull: return "symbol quota full";
    case SymbolStoreStatus::kNoRoom: return "disk too full";
    case SymbolStoreStatus::kIdMismatch: return "file does not match its id";
    case SymbolStoreStatus::kFailed: return "write failed";
  }
  return "unknown";
}

SymbolUpload::SymbolUpload(StorePath path, ScopedFd folder, ScopedFd file, std::string tempName, Limits limits,
                           std::shared_ptr<StoreQuota> quota)
    : path_(std::move(path)),
      folder_(std::move(folder)),
      file_(std::move(file)),
      tempName_(std::move(tempName)),
      limits_(std::move(limits)),
      quota_(std::move(quota)),
      nextRoomCheck_(kRoomCheckInterval) {}

SymbolUpload::~SymbolUpload() {
  if (!over_) Discard();
}

void SymbolUpload::Discard() {
  file_.Reset();
  unlinkat(folder_.get(), tempName_.c_str(), 0);
  quota_->Release(written_);
  over_ = true;
}

SymbolStoreResult SymbolUpload::Refuse(SymbolStoreStatus status, std::string detail) {
  if (!over_) Discard();
  return {status, std::move(detail)};
}

bool SymbolUpload::HeadLooksRight() const {
  return StartsLikeSymbolFile(head_, static_cast<size_t>(std::min<uint64_t>(written_, kSymbolHeadBytes)), path_.form);
}

SymbolStoreResult SymbolUpload::Append(const void* data, size_t size) {
  if (over_) return {SymbolStoreStatus::kFailed, "the upload is over"};
  if (size > limits_.maxFileBytes - written_) {
    return Refuse(SymbolStoreStatus::kTooLarge, "larger than " + std::to_string(limits_.maxFileBytes) + " bytes");
  }
  if (!quota_->Reserve(size)) return Refuse(SymbolStoreStatus::kQuotaFull, "the symbol quota is full");
  if (written_ + size >= nextRoomCheck_) {
    nextRoomCheck_ = written_ + size + kRoomCheckInterval;
    if (limits_.hasRoom && !limits_.hasRoom(kRoomCheckInterval)) {
      quota_->Release(size);
      return Refuse(SymbolStoreStatus::kNoRoom, "the disk is too full");
    }
  }
  // The first bytes decide early whether this can be a file of its kind at all.
  if (written_ < kSymbolHeadBytes) {
    const size_t take = std::min<size_t>(size, kSymbolHeadBytes - static_cast<size_t>(written_));
    std::memcpy(head_ + written_, data, take);
  }
  if (!WriteAll(file_.get(), data, size)) {
    const int error = errno;
    quota_->Release(size);
    return Refuse(error == ENOSPC ? SymbolStoreStatus::kNoRoom : SymbolStoreStatus::kFailed, std::strerror(error));
  }
  written_ += size;
  if (path_.form == SymbolIdForm::kCodeId) crc_.Update(data, size);
  if (written_ >= kSymbolHeadBytes && written_ - size < kSymbolHeadBytes && !HeadLooksRight()) {
    return Refuse(SymbolStoreStatus::kIdMismatch, "not a PE image or PDB");
  }
  return {};
}

SymbolStoreResult SymbolUpload::Finish() {
  if (over_) return {SymbolStoreStatus::kFailed, "the upload is over"};
  if (!HeadLooksRight()) return Refuse(SymbolStoreStatus::kIdMismatch, "not a PE image or PDB");
  const DebugLinkWitness witness{crc_.Value(), imagesUnderId_};
  if (const char* why = CheckSymbolFile(FileBytes(file_.get()), path_, witness)) {
    return Refuse(SymbolStoreStatus::kIdMismatch, why);
  }
  if (fsync(file_.get()) != 0) return Refuse(SymbolStoreStatus::kFailed, std::strerror(errno));
  // A link, unlike a rename, never replaces what is there: of two uploads of one file, one wins.
  if (linkat(folder_.get(), tempName_.c_str(), folder_.get(), path_.name.c_str(), 0) != 0) {
    if (errno == EEXIST) return Refuse(SymbolStoreStatus::kAlreadyStored, path_.Relative());
    return Refuse(SymbolStoreStatus::kFailed, std::strerror(errno));
  }
  unlinkat(folder_.get(), tempName_.c_str(), 0);
  const bool durable = fsync(folder_.get()) == 0;
  file_.Reset();
  over_ = true;
  quota_->Keep(written_);
  if (!durable) return {SymbolStoreStatus::kFailed, "the folder could not be made durable"};
  return {};
}

}  // namespace qora::collector
