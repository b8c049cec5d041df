#pragma once

// The journal's bytes on disk.
//
// A journal is a folder of segment files, "segment-NNNNNNNNNNNNNNNNNNNN.qj" (a number, counting up),
// and a file "forwarded" that says how far the forwarder got.
//
// A segment starts with a header of 32 bytes:
//   "QORAJNL1" | epoch (8) | first sequence number (8) | 4 zero bytes | CRC-32 of the 28 bytes before
// and continues with records, back to back, each
//   payload length (4) | CRC-32 of the payload (4) | payload
// where the payload is
//   sequence number (8) | kind (1) | fields
//   kind 1, monitor event: receivedAtMs (8) | peer | cid | csid | event | extra
//   kind 2, repair report: receivedAtMs (8) | peer | fileName | osVersion | fileLength
//   kind 3, rejections:    minuteStartMs (8) | count (8) | reason
// each text as its length (4) and its bytes, exactly as received. Numbers are little-endian. A
// record's id is (the segment's epoch, its sequence number). CRC-32 is IEEE 802.3's, as zlib gives.
//
// "forwarded" holds two slots of 24 bytes, written in turn without a sync: segment number (8) |
// offset (8) | CRC-32 of those 16 (4) | 4 zero bytes. The valid slot with the larger position wins. It
// only saves work: should it be lost or stale, records are forwarded again, and their ids keep them
// single in the database.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/records.h"

namespace qora::collector {

inline constexpr size_t kSegmentHeaderBytes = 32;
inline constexpr size_t kFrameHeaderBytes = 8;
// A record's payload is never longer: more cannot be an intact record, whatever its length field says.
inline constexpr size_t kLongestPayload = 1 << 20;
inline constexpr size_t kMarkerSlotBytes = 24;

struct SegmentHeader {
  int64_t epoch = 0;
  uint64_t firstSeq = 0;
};

std::string EncodeSegmentHeader(const SegmentHeader& header);
std::optional<SegmentHeader> DecodeSegmentHeader(std::string_view bytes);

// What follows the sequence number in a payload. Empty when the record is too long to journal.
std::string EncodeBody(const Record& record);
// A whole record: length, CRC, sequence number and body.
std::string EncodeFrame(uint64_t seq, std::string_view body);

enum class FrameState {
  Whole,    // a record, intact
  Torn,     // the bytes end before the record does
  Corrupt,  // the bytes there are no record: a wrong length, a wrong CRC, a payload that does not parse
};
struct FrameRead {
  FrameState state = FrameState::Torn;
  uint64_t seq = 0;
  Record record;
  size_t size = 0;  // bytes of the whole record, header included
};
// Reads the record at the start of `bytes`.
FrameRead ReadFrame(std::string_view bytes);

struct JournalPosition {
  uint64_t segment = 0;
  uint64_t offset = 0;
  friend bool operator<(const JournalPosition& a, const JournalPosition& b) {
    return a.segment != b.segment ? a.segment < b.segment : a.offset < b.offset;
  }
};
std::string EncodeMarkerSlot(const JournalPosition& position);
std::optional<JournalPosition> DecodeMarkerSlot(std::string_view bytes);

uint32_t JournalCrc(std::string_view bytes);

}  // namespace qora::collector
