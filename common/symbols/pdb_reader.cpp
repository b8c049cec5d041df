#include "common/symbols/pdb_reader.h"

#include <algorithm>
#include <cstring>

namespace qora::symbols {

namespace {

constexpr char kMsfMagic[kPdbMagicBytes] = "Microsoft C/C++ MSF 7.00\r\n\x1a" "DS\0\0";
constexpr uint32_t kNilStreamSize = 0xFFFFFFFF;
constexpr uint32_t kInfoStream = 1;
constexpr uint32_t kDbiStream = 3;
constexpr uint32_t kInfoVersionWithGuid = 20000404;  // VC70: the first with a GUID

// The container: blocks of one size, a stream directory spread over blocks that the block map lists.
class MsfFile {
 public:
  explicit MsfFile(const ByteSource& bytes) : bytes_(bytes) {}

  const char* Open() {
    char magic[kPdbMagicBytes];
    if (!bytes_.Read(0, magic, sizeof magic) || !HasPdbMagic(magic, sizeof magic)) return "not a PDB (no MSF 7.0 magic)";
    uint32_t blockMap = 0;
    if (!ReadU32(bytes_, 32, blockSize_) || !ReadU32(bytes_, 40, blockCount_) ||
        !ReadU32(bytes_, 44, directoryBytes_) || !ReadU32(bytes_, 52, blockMap)) {
      return "PDB superblock out of range";
    }
    if (blockSize_ < 512 || blockSize_ > 65536 || (blockSize_ & (blockSize_ - 1)) != 0) return "PDB block size invalid";
    if (uint64_t{blockCount_} * blockSize_ > bytes_.Size()) return "PDB shorter than its blocks";
    const uint64_t directoryBlocks = (uint64_t{directoryBytes_} + blockSize_ - 1) / blockSize_;
    // MSF 7.0 keeps the directory's block list in one block.
    if (directoryBytes_ < 4 || directoryBlocks * 4 > blockSize_) return "PDB directory size invalid";
    if (blockMap >= blockCount_) return "PDB block map out of range";
    blockMapAt_ = uint64_t{blockMap} * blockSize_;
    if (!Directory(0, streamCount_)) return "PDB directory out of range";
    if (uint64_t{streamCount_} * 4 + 4 > directoryBytes_) return "PDB stream count out of range";
    return nullptr;
  }

  uint32_t StreamCount() const { return streamCount_; }

  // Reads `length` bytes at `offset` of a stream; false when they lie outside it or outside the file.
  bool ReadStream(uint32_t stream, uint32_t offset, void* out, uint32_t length) const {
    uint32_t size = 0;
    if (stream >= streamCount_ || !StreamSize(stream, size) || uint64_t{offset} + length > size) return false;
    uint64_t listAt = 4 + 4 * uint64_t{streamCount_};
    for (uint32_t earlier = 0; earlier < stream; ++earlier) {
      uint32_t earlierSize = 0;
      if (!StreamSize(earlier, earlierSize)) return false;
      listAt += 4 * BlocksOf(earlierSize);
    }
    auto* target = static_cast<uint8_t*>(out);
    while (length > 0) {
      const uint32_t index = offset / blockSize_;
      const uint32_t within = offset % blockSize_;
      const uint32_t piece = std::min(length, blockSize_ - within);
      uint32_t block = 0;
      if (listAt + 4 * uint64_t{index} > UINT32_MAX || !Directory(listAt + 4 * uint64_t{index}, block) ||
          block >= blockCount_ || !bytes_.Read(uint64_t{block} * blockSize_ + within, target, piece)) {
        return false;
      }
      target += piece;
      offset += piece;
      length -= piece;
    }
    return true;
  }

 private:
  uint64_t BlocksOf(uint32_t size) const { return (uint64_t{size} + blockSize_ - 1) / blockSize_; }

  bool StreamSize(uint32_t stream, uint32_t& size) const {
    if (!Directory(4 + 4 * uint64_t{stream}, size)) return false;
    if (size == kNilStreamSize) size = 0;
    return true;
  }

  // A 32-bit value of the stream directory, through the block map.
  bool Directory(uint64_t offset, uint32_t& value) const {
    if (offset % 4 != 0 || offset + 4 > directoryBytes_) return false;
    uint32_t block = 0;
    if (!ReadU32(bytes_, blockMapAt_ + 4 * (offset / blockSize_), block) || block >= blockCount_) return false;
    return ReadU32(bytes_, uint64_t{block} * blockSize_ + offset % blockSize_, value);
  }

  const ByteSource& bytes_;
  uint32_t blockSize_ = 0;
  uint32_t blockCount_ = 0;
  uint32_t directoryBytes_ = 0;
  uint64_t blockMapAt_ = 0;
  uint32_t streamCount_ = 0;
};

uint32_t U32At(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

}  // namespace

bool HasPdbMagic(const void* first, size_t length) {
  return length >= kPdbMagicBytes && std::memcmp(first, kMsfMagic, kPdbMagicBytes) == 0;
}

PdbReading ReadPdbIdentity(const ByteSource& bytes) {
  MsfFile msf(bytes);
  if (const char* error = msf.Open()) return {std::nullopt, error};
  // Version, signature, age, GUID.
  uint8_t info[28];
  if (!msf.ReadStream(kInfoStream, 0, info, sizeof info)) return {std::nullopt, "PDB info stream out of range"};
  if (U32At(info) < kInfoVersionWithGuid) return {std::nullopt, "PDB info stream too old to carry a GUID"};
  PdbIdentity identity;
  identity.infoAge = U32At(info + 8);
  std::memcpy(identity.guid.data(), info + 12, identity.guid.size());
  identity.age = identity.infoAge;
  // The DBI header: a signature of -1, its version, then the age the image's CodeView record carries.
  uint8_t dbi[12];
  if (msf.StreamCount() > kDbiStream && msf.ReadStream(kDbiStream, 0, dbi, sizeof dbi) && U32At(dbi) == 0xFFFFFFFF) {
    identity.age = U32At(dbi + 8);
  }
  return {identity, ""};
}

}  // namespace qora::symbols
