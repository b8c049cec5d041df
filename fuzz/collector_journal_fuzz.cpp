// libFuzzer: arbitrary bytes as a journal record, as what the journal finds on disk after a crash or
// damage. Nothing it reads may crash it, and whatever it takes for a whole record must be exactly the
// bytes the journal would write for that record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "journal/journal_format.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qora::collector;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const FrameRead frame = ReadFrame(bytes);
  if (frame.state == FrameState::Whole) {
    Require(frame.size <= bytes.size());
    Require(EncodeFrame(frame.seq, EncodeBody(frame.record)) == bytes.substr(0, frame.size));
  }
  if (const auto header = DecodeSegmentHeader(bytes)) {
    Require(EncodeSegmentHeader(*header) == bytes.substr(0, kSegmentHeaderBytes));
  }
  if (const auto marker = DecodeMarkerSlot(bytes)) {
    Require(EncodeMarkerSlot(*marker) == bytes.substr(0, kMarkerSlotBytes));
  }
  return 0;
}
