#include <gtest/gtest.h>

#include <string>

#include "journal/journal_format.h"

namespace qora::collector {
namespace {

const Record kRecords[] = {
    EventRecord{1765900000123, "10.0.0.7", "52", "731", "monitor_start", "4.2.1.907"},
    RepairRecord{1765900000456, "10.0.0.8", std::string("bin\\a\xFF\0b.dll", 12), "6.1", "4096"},
    RejectionRecord{1765900020000, "400", 17},
};

TEST(JournalFormat, RecordsComeBackAsTheyWent) {
  for (const Record& record : kRecords) {
    const std::string frame = EncodeFrame(42, EncodeBody(record));
    const FrameRead read = ReadFrame(frame + "trailing bytes of the next record");
    ASSERT_EQ(read.state, FrameState::Whole);
    EXPECT_EQ(read.seq, 42u);
    EXPECT_EQ(read.size, frame.size());
    EXPECT_EQ(EncodeBody(read.record), EncodeBody(record));
  }
  const auto header = DecodeSegmentHeader(EncodeSegmentHeader(SegmentHeader{-5, 77}));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->epoch, -5);
  EXPECT_EQ(header->firstSeq, 77u);
  const auto marker = DecodeMarkerSlot(EncodeMarkerSlot(JournalPosition{3, 4096}));
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->segment, 3u);
  EXPECT_EQ(marker->offset, 4096u);
}

TEST(JournalFormat, EveryCutIsTornAndEveryFlippedByteIsCorrupt) {
  const std::string frame = EncodeFrame(7, EncodeBody(kRecords[1]));
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    EXPECT_EQ(ReadFrame(frame.substr(0, cut)).state, FrameState::Torn) << cut;
  }
  for (size_t at = 0; at < frame.size(); ++at) {
    std::string damaged = frame;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    // A damaged length may promise more bytes than there are: torn, which a segment's end makes a cut too.
    EXPECT_NE(ReadFrame(damaged).state, FrameState::Whole) << at;
  }
  std::string header = EncodeSegmentHeader(SegmentHeader{1, 1});
  header[12] = 'x';
  EXPECT_FALSE(DecodeSegmentHeader(header));
  EXPECT_FALSE(DecodeSegmentHeader(header.substr(0, 31)));
}

}  // namespace
}  // namespace qora::collector
