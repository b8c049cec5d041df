// The reader of llvm-symbolizer's JSON answers, held to lines the real tool prints and to lines that a
// child gone wrong could print instead.
#include <gtest/gtest.h>

#include <string>

#include "symbolize/symbolizer_answer.h"

namespace qora::collector {
namespace {

// Printed by llvm-symbolizer-16 for the clang fixture's crash, where three calls are inlined into Start.
const char* const kInlined =
    R"({"Address":"0x1030","ModuleName":"/w/sample.exe","Symbol":[)"
    R"({"Column":0,"Discriminator":0,"FileName":"/src/crash_sample.c","FunctionName":"Depth3","Line":3,"StartAddress":"","StartFileName":"","StartLine":0},)"
    R"({"Column":0,"Discriminator":0,"FileName":"/src/crash_sample.c","FunctionName":"Depth2","Line":4,"StartAddress":"","StartFileName":"","StartLine":0},)"
    R"({"Column":0,"Discriminator":0,"FileName":"/src/crash_sample.c","FunctionName":"Start","Line":7,"StartAddress":"","StartFileName":"","StartLine":0}]})";

TEST(SymbolizerAnswerTest, ReadsTheInnermostFunctionAndWhatItWasInlinedInto) {
  const ParsedAnswer parsed = ParseSymbolizerAnswer(kInlined, 0x1030);
  ASSERT_TRUE(parsed.aboutAddress);
  ASSERT_TRUE(parsed.frame);
  EXPECT_EQ(parsed.frame->function, "Depth3");
  EXPECT_EQ(parsed.frame->file, "/src/crash_sample.c");
  EXPECT_EQ(parsed.frame->line, 3u);
  ASSERT_EQ(parsed.frame->inlinedInto.size(), 2u);
  EXPECT_EQ(parsed.frame->inlinedInto[0].function, "Depth2");
  EXPECT_EQ(parsed.frame->inlinedInto[0].line, 4u);
  EXPECT_EQ(parsed.frame->inlinedInto[1].function, "Start");
  EXPECT_EQ(parsed.frame->inlinedInto[1].line, 7u);
}

struct Case {
  const char* name;
  std::string line;
  bool aboutAddress;
  bool frame;
};

TEST(SymbolizerAnswerTest, TellsAnswersWithoutAFrameFromLinesThatAreNoAnswer) {
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const Case cases[] = {
      // The tool's own answers without a frame.
      {"error", R"({"Address":"0x1004","Error":{"Message":"No such file or directory"},"ModuleName":"/x"})", true, false},
      {"nothing known",
       R"({"Address":"0x1004","ModuleName":"m","Symbol":[{"FileName":"","FunctionName":"","Line":0}]})", true, false},
      {"question marks", R"({"Address":"0x1004","Symbol":[{"FileName":"??","FunctionName":"??","Line":0}]})", true,
       false},
      {"empty symbol list", R"({"Address":"0x1004","Symbol":[]})", true, false},
      {"function only", R"({"Address":"0x1004","Symbol":[{"FunctionName":"f"}]})", true, true},
      // Lines that are not an answer about the address asked.
      {"other address", R"({"Address":"0x1005","Symbol":[{"FunctionName":"f"}]})", false, false},
      {"address as a number", R"({"Address":4100,"Symbol":[{"FunctionName":"f"}]})", false, false},
      {"address without 0x", R"({"Address":"1004","Symbol":[{"FunctionName":"f"}]})", false, false},
      {"address past 64 bits", R"({"Address":"0x10000000000001004","Symbol":[]})", false, false},
      {"no address", R"({"Symbol":[{"FunctionName":"f"}]})", false, false},
      {"not json", "not json", false, false},
      {"truncated", std::string(kInlined).substr(0, 120), false, false},
      {"an array", R"([{"Address":"0x1004"}])", false, false},
      {"invalid utf-8", "{\"Address\":\"0x1004\",\"Symbol\":[{\"FunctionName\":\"\xff\xfe\"}]}", false, false},
      {"nested deep", deep, false, false},
      {"symbol entry not an object", R"({"Address":"0x1004","Symbol":[{"FunctionName":"f"},7]})", true, false},
      {"empty", "", false, false},
  };
  for (const Case& c : cases) {
    const ParsedAnswer parsed = ParseSymbolizerAnswer(c.line, 0x1004);
    EXPECT_EQ(parsed.aboutAddress, c.aboutAddress) << c.name;
    EXPECT_EQ(parsed.frame.has_value(), c.frame) << c.name;
  }
}

TEST(SymbolizerAnswerTest, TakesWrongTypesAsUnknownAndCutsWhatIsTooLong) {
  const ParsedAnswer typed = ParseSymbolizerAnswer(
      R"({"Address":"0x1004","Symbol":[{"FunctionName":7,"FileName":"a.c","Line":-3}]})", 0x1004);
  ASSERT_TRUE(typed.frame);
  EXPECT_EQ(typed.frame->function, "");
  EXPECT_EQ(typed.frame->file, "a.c");
  EXPECT_FALSE(typed.frame->line);

  const std::string name(5000, 'n');
  std::string many = R"({"Address":"0x1004","Symbol":[)";
  for (int i = 0; i < 100; ++i) many += R"({"FunctionName":"f)" + std::to_string(i) + R"(","Line":1},)";
  many += R"({"FunctionName":")" + name + R"("}]})";
  const ParsedAnswer cut = ParseSymbolizerAnswer(many, 0x1004);
  ASSERT_TRUE(cut.frame);
  EXPECT_EQ(cut.frame->function, "f0");
  ASSERT_EQ(cut.frame->inlinedInto.size(), kMaxInlinedCalls);
  EXPECT_EQ(cut.frame->inlinedInto.front().function, "f1");
  // The real function, the last entry, is kept past the cut.
  EXPECT_EQ(cut.frame->inlinedInto.back().function, name.substr(0, kMaxAnswerTextBytes));
}

}  // namespace
}  // namespace qora::collector
