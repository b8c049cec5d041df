// ComputeFileCrc on real files.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "support/files.h"
#include "verification/win/file_crc.h"

namespace qora {
namespace {

std::string Pattern(size_t length) {
  std::string bytes;
  for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
  return bytes;
}

class FileCrcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = qora::test::FreshWorkDir("FileCrcTest");
    SetUpCrcCalculator(calculator_);
  }
  std::string PathOf(const std::string& name) const { return qora::test::Utf8(work_) + "\\" + name; }
  std::string Put(const std::string& name, const std::string& bytes) const {
    qora::test::WriteFileBytes(work_ + L"\\" + qora::test::Widen(name), bytes);
    return PathOf(name);
  }

  std::wstring work_;
  CrcCalculator calculator_;
};

TEST_F(FileCrcTest, GivesTheCrcOfTheWholeFileWhateverItsSize) {
  const struct {
    const char* name;
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"empty", "", 0},
      {"check value", "123456789", 3421780262u},
      {"one block less a byte", Pattern(65535), 4061258371u},
      {"one block", Pattern(65536), 1931570449u},
      {"one block and a byte", Pattern(65537), 3099717138u},
  };
  for (const auto& c : cases) {
    uint32_t crc = 1;
    EXPECT_TRUE(ComputeFileCrc(calculator_, Put(c.name, c.bytes).c_str(), crc)) << c.name;
    EXPECT_EQ(crc, c.crc) << c.name;
  }
  EXPECT_STREQ(calculator_.lastError.chars, "");
}

TEST_F(FileCrcTest, ReadsAFileThatIsHeldOpenForWriting) {
  const std::string path = Put("held.txt", "123456789");
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  uint32_t crc = 0;
  EXPECT_TRUE(ComputeFileCrc(calculator_, path.c_str(), crc));
  CloseHandle(writer);
  EXPECT_EQ(crc, 3421780262u);
}

TEST_F(FileCrcTest, FailureIsDescribedWithoutTheFileNameAndOutlivesALaterSuccess) {
  uint32_t crc = 0;
  EXPECT_FALSE(ComputeFileCrc(calculator_, PathOf("missing.txt").c_str(), crc));
  EXPECT_STREQ(calculator_.lastError.chars, "Failed opening file, error: 2");

  EXPECT_TRUE(ComputeFileCrc(calculator_, Put("there.txt", "abc").c_str(), crc));
  EXPECT_EQ(crc, 891568578u);
  EXPECT_STREQ(calculator_.lastError.chars, "Failed opening file, error: 2");

  EXPECT_FALSE(ComputeFileCrc(calculator_, qora::test::Utf8(work_).c_str(), crc));  // a directory
  EXPECT_STREQ(calculator_.lastError.chars, "Failed opening file, error: 5");
}

}  // namespace
}  // namespace qora
