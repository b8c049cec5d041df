#include "journal/journal_format.h"

#include "common/crc32/crc32.h"

namespace qora::collector {
namespace {

constexpr char kMagic[] = "QORAJNL1";
enum Kind : uint8_t { kEvent = 1, kRepair = 2, kRejection = 3 };

const CrcCalculator& Calculator() {
  static const CrcCalculator calculator = [] {
    CrcCalculator made;
    SetUpCrcCalculator(made);
    return made;
  }();
  return calculator;
}

void PutU32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& text) {
  PutU32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// Reads fields off the front of a payload; any read past its end spoils the whole read.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  uint64_t U64() { return Number(8); }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint8_t U8() { return static_cast<uint8_t>(Number(1)); }
  std::string Text() {
    const uint32_t length = U32();
    if (!ok_ || length > bytes_.size() - at_) {
      ok_ = false;
      return {};
    }
    std::string text(bytes_.substr(at_, length));
    at_ += length;
    return text;
  }
  bool Done() const { return ok_ && at_ == bytes_.size(); }

 private:
  uint64_t Number(size_t width) {
    if (!ok_ || bytes_.size() - at_ < width) {
      ok_ = false;
      return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += width;
    return value;
  }
  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

uint32_t JournalCrc(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return UpdateCrc(Calculator(), kCrcPreset, data, static_cast<uint32_t>(bytes.size())) ^ 0xFFFFFFFFu;
}

std::string EncodeSegmentHeader(const SegmentHeader& header) {
  std::string out(kMagic, 8);
  PutU64(out, static_cast<uint64_t>(header.epoch));
  PutU64(out, header.firstSeq);
  PutU32(out, 0);
  PutU32(out, JournalCrc(out));
  return out;
}

std::optional<SegmentHeader> DecodeSegmentHeader(std::string_view bytes) {
  if (bytes.size() < kSegmentHeaderBytes || bytes.substr(0, 8) != std::string_view(kMagic, 8)) return std::nullopt;
  Reader reader(bytes.substr(8, kSegmentHeaderBytes - 8));
  SegmentHeader header;
  header.epoch = static_cast<int64_t>(reader.U64());
  header.firstSeq = reader.U64();
  if (reader.U32() != 0 || reader.U32() != JournalCrc(bytes.substr(0, 28))) return std::nullopt;
  return header;
}

std::string EncodeBody(const Record& record) {
  std::string out;
  if (const auto* e = std::get_if<EventRecord>(&record)) {
    out.push_back(static_cast<char>(kEvent));
    PutU64(out, static_cast<uint64_t>(e->receivedAtMs));
    for (const std::string* text : {&e->peer, &e->cid, &e->csid, &e->event, &e->extra}) PutText(out, *text);
  } else if (const auto* r = std::get_if<RepairRecord>(&record)) {
    out.push_back(static_cast<char>(kRepair));
    PutU64(out, static_cast<uint64_t>(r->receivedAtMs));
    for (const std::string* text : {&r->peer, &r->fileName, &r->osVersion, &r->fileLength}) PutText(out, *text);
  } else if (const auto* j = std::get_if<RejectionRecord>(&record)) {
    out.push_back(static_cast<char>(kRejection));
    PutU64(out, static_cast<uint64_t>(j->minuteStartMs));
    PutU64(out, static_cast<uint64_t>(j->count));
    PutText(out, j->reason);
  }
  if (out.size() + 8 > kLongestPayload) return {};
  return out;
}

std::string EncodeFrame(uint64_t seq, std::string_view body) {
  std::string payload;
  payload.reserve(8 + body.size());
  PutU64(payload, seq);
  payload += body;
  std::string frame;
  frame.reserve(kFrameHeaderBytes + payload.size());
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  PutU32(frame, JournalCrc(payload));
  return frame + payload;
}

FrameRead ReadFrame(std::string_view bytes) {
  FrameRead read;
  if (bytes.size() < kFrameHeaderBytes) return read;  // Torn
  Reader head(bytes.substr(0, kFrameHeaderBytes));
  const uint32_t length = head.U32();
  const uint32_t crc = head.U32();
  if (length < 9 || length > kLongestPayload) {
    read.state = FrameState::Corrupt;
    return read;
  }
  if (bytes.size() - kFrameHeaderBytes < length) return read;  // Torn
  const std::string_view payload = bytes.substr(kFrameHeaderBytes, length);
  read.state = FrameState::Corrupt;
  if (JournalCrc(payload) != crc) return read;
  Reader fields(payload);
  read.seq = fields.U64();
  const uint8_t kind = fields.U8();
  if (kind == kEvent) {
    EventRecord e;
    e.receivedAtMs = static_cast<int64_t>(fields.U64());
    e.peer = fields.Text();
    e.cid = fields.Text();
    e.csid = fields.Text();
    e.event = fields.Text();
    e.extra = fields.Text();
    read.record = std::move(e);
  } else if (kind == kRepair) {
    RepairRecord r;
    r.receivedAtMs = static_cast<int64_t>(fields.U64());
    r.peer = fields.Text();
    r.fileName = fields.Text();
    r.osVersion = fields.Text();
    r.fileLength = fields.Text();
    read.record = std::move(r);
  } else if (kind == kRejection) {
    RejectionRecord j;
    j.minuteStartMs = static_cast<int64_t>(fields.U64());
    j.count = static_cast<int64_t>(fields.U64());
    j.reason = fields.Text();
    read.record = std::move(j);
  } else {
    return read;
  }
  if (!fields.Done()) return read;
  read.state = FrameState::Whole;
  read.size = kFrameHeaderBytes + length;
  return read;
}

std::string EncodeMarkerSlot(const JournalPosition& position) {
  std::string out;
  PutU64(out, position.segment);
  PutU64(out, position.offset);
  PutU32(out, JournalCrc(out));
  PutU32(out, 0);
  return out;
}

std::optional<JournalPosition> DecodeMarkerSlot(std::string_view bytes) {
  if (bytes.size() < kMarkerSlotBytes) return std::nullopt;
  Reader reader(bytes.substr(0, kMarkerSlotBytes));
  JournalPosition position;
  position.segment = reader.U64();
  position.offset = reader.U64();
  if (reader.U32() != JournalCrc(bytes.substr(0, 16)) || reader.U32() != 0 || position.segment == 0) {
    return std::nullopt;
  }
  return position;
}

}  // namespace qora::collector
