#include <gtest/gtest.h>

#include <string>

#include "crash/crash_signature.h"
#include "crash/minidump_reader.h"
#include "minidump_builder.h"

namespace qora::collector {
namespace {

using Version = std::optional<std::array<uint16_t, 4>>;

struct SignatureCase {
  std::string name;
  std::optional<std::string> modulePath;  // none: the address is in no module
  Version version;
  uint64_t offset;
  uint32_t code;
  std::string text;
};

class CrashSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(CrashSignatureTest, WritesTheFourFields) {
  const SignatureCase& row = GetParam();
  const std::optional<std::string_view> path = row.modulePath ? std::optional<std::string_view>(*row.modulePath)
                                                               : std::nullopt;
  const CrashSignature signature = MakeCrashSignature(path, row.version, row.offset, row.code);
  EXPECT_EQ(signature.text, row.text);
  EXPECT_EQ(signature.inModule, row.modulePath.has_value());
  EXPECT_EQ(signature.id, CrashSignatureId(signature.text));
}

const std::string kLongName(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashSignatureTest,
    ::testing::Values(
        SignatureCase{"InTheProgram", "C:\\Program Files\\QORA\\QORAClient.exe", Version{{4, 2, 1, 907}}, 0x1a2b,
                      0xC0000005, "QORAClient.exe 4.2.1.907 +0x1a2b 0xC0000005"},
        SignatureCase{"WithoutVersion", "C:\\Windows\\System32\\kernel32.dll", std::nullopt, 0x12345, 0xC0000005,
                      "kernel32.dll - +0x12345 0xC0000005"},
        SignatureCase{"InNoModule", std::nullopt, Version{{1, 2, 3, 4}}, 0x7ffe12345678, 0xC0000005,
                      "unknown - 0x7ffe12345678 0xC0000005"},
        SignatureCase{"AtTheBase", "QORAClient.exe", Version{{0, 0, 0, 0}}, 0, 0x80000003,
                      "QORAClient.exe 0.0.0.0 +0x0 0x80000003"},
        SignatureCase{"SmallCode", "a.dll", std::nullopt, 0xffffffffffffffff, 1, "a.dll - +0xffffffffffffffff 0x00000001"},
        SignatureCase{"HighestVersion", "a.dll", Version{{65535, 65535, 65535, 65535}}, 16, 0xE06D7363,
                      "a.dll 65535.65535.65535.65535 +0x10 0xE06D7363"},
        SignatureCase{"ForwardSlashes", "Z:/tmp/qora/app.exe", std::nullopt, 1, 0xC0000005, "app.exe - +0x1 0xC0000005"},
        SignatureCase{"BlanksAndControls", "C:\\My Apps\\QORA Client\tx\x7F.exe", std::nullopt, 1, 0xC0000005,
                      "QORA_Client_x_.exe - +0x1 0xC0000005"},
        SignatureCase{"EmptyFileName", "C:\\dir\\", std::nullopt, 1, 0xC0000005, "_ - +0x1 0xC0000005"},
        SignatureCase{"NonAscii", "C:\\F\xC3\xBCr.exe", std::nullopt, 2, 0xC0000005, "F\xC3\xBCr.exe - +0x2 0xC0000005"},
        SignatureCase{"LongNameCut", "C:\\" + kLongName, std::nullopt, 2, 0xC0000005,
                      std::string(255, 'x') + " - +0x2 0xC0000005"}),
    [](const auto& row) { return row.param.name; });

TEST(CrashSignature, LongNamesAreCutAtTheStartOfACharacter) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";  // two bytes each
  const std::string fileName = ModuleFileName("C:\\" + name);
  EXPECT_EQ(fileName, name.substr(0, 254));
}

TEST(CrashSignature, IdIsStableAndIgnoresCase) {
  // Literal ids: a change to the id's form breaks every stored link and must show here.
  EXPECT_EQ(CrashSignatureId("QORAClient.exe 4.2.1.907 +0x1a2b 0xC0000005"), "dd464a85e8033da1");
  EXPECT_EQ(CrashSignatureId("unknown - 0x7ffe12345678 0xC0000005"), "6918e634c17a43fe");
  EXPECT_EQ(CrashSignatureId("qoraclient.EXE 4.2.1.907 +0x1A2B 0xc0000005"), "dd464a85e8033da1");
  EXPECT_NE(CrashSignatureId("QORAClient.exe 4.2.1.908 +0x1a2b 0xC0000005"), "dd464a85e8033da1");
}

TEST(CrashSignature, SignsADumpByItsFaultingModule) {
  const test::DumpPlan plan = test::TypicalCrash(CpuArchitecture::X86);
  test::BuiltDump built = test::BuildMinidump(plan);
  const MinidumpReading reading = ReadMinidump(built.view());
  ASSERT_TRUE(reading.dump) << MinidumpErrorText(reading.error);
  EXPECT_EQ(SignCrash(*reading.dump).text, "QORAClient.exe 4.2.1.907 +0x1a2b 0xC0000005");

  Minidump elsewhere = *reading.dump;
  elsewhere.exception.address = 0x77000000 + 0x1F8000 - 1;  // the last byte of ntdll.dll
  EXPECT_EQ(SignCrash(elsewhere).text, "ntdll.dll 10.0.19041.3636 +0x1f7fff 0xC0000005");
  elsewhere.exception.address = 0x77000000 + 0x1F8000;  // just past it
  EXPECT_EQ(SignCrash(elsewhere).text, "unknown - 0x771f8000 0xC0000005");
}

}  // namespace
}  // namespace qora::collector
