#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client_command_line.h"

namespace qora {
namespace {

typedef std::basic_string<WideChar> Wide;

// Builds the client's command line the way a launch does: the program, then every argument that is
// handed on, each behind one blank.
Wide BuildLine(const Wide& program, const std::vector<Wide>& arguments, bool firstLaunch) {
  CommandLineText line;
  EmptyText(line);
  AppendBounded(line, program.c_str());
  for (const Wide& argument : arguments) {
    if (HandsOnArgument(argument.c_str(), firstLaunch)) AppendClientArgument(line, argument.c_str());
  }
  return Wide(line.chars);
}

struct LineCase {
  const char* name;
  std::vector<Wide> arguments;
  bool firstLaunch;
  Wide expected;
};

TEST(ClientCommandLine, HandsOnArgumentsInOrderUnquoted) {
  const LineCase cases[] = {
      {"no arguments", {}, true, QORA_WIDE("QORAClient.exe")},
      {"order kept", {QORA_WIDE("a"), QORA_WIDE("b"), QORA_WIDE("-showDialog"), QORA_WIDE("c")}, true,
       QORA_WIDE("QORAClient.exe a b -showDialog c")},
      {"showDialog dropped after the first launch",
       {QORA_WIDE("a"), QORA_WIDE("b"), QORA_WIDE("-showDialog"), QORA_WIDE("c")}, false,
       QORA_WIDE("QORAClient.exe a b c")},
      {"only the exact switch is dropped",
       {QORA_WIDE("-showdialog"), QORA_WIDE("-showDialog2"), QORA_WIDE("-show"), QORA_WIDE("-showDialog")}, false,
       QORA_WIDE("QORAClient.exe -showdialog -showDialog2 -show")},
      {"a blank inside an argument stays unquoted", {QORA_WIDE("two words"), QORA_WIDE("x")}, true,
       QORA_WIDE("QORAClient.exe two words x")},
      {"an empty argument adds a lone blank", {QORA_WIDE("a"), QORA_WIDE(""), QORA_WIDE("b")}, true,
       QORA_WIDE("QORAClient.exe a  b")},
      {"quotes and backslashes go through as they are", {QORA_WIDE("say\"hi\\")}, true,
       QORA_WIDE("QORAClient.exe say\"hi\\")},
      {"verification switches are handed on",
       {QORA_WIDE("-checksumSkip"), QORA_WIDE("-overrideModulePath"), QORA_WIDE("C:\\dir")}, false,
       QORA_WIDE("QORAClient.exe -checksumSkip -overrideModulePath C:\\dir")},
  };
  for (const LineCase& c : cases) {
    EXPECT_TRUE(BuildLine(QORA_WIDE("QORAClient.exe"), c.arguments, c.firstLaunch) == c.expected) << c.name;
  }
}

TEST(ClientCommandLine, IsCutAt1024Characters) {
  const Wide program = QORA_WIDE("C:\\client.exe");
  const Wide longArgument(2000, QORA_WIDE('x'));
  const Wide line = BuildLine(program, {QORA_WIDE("first"), longArgument, QORA_WIDE("after")}, true);
  ASSERT_EQ(line.size(), 1024u);
  EXPECT_TRUE(line == (program + QORA_WIDE(" first ") + longArgument).substr(0, 1024));
}

TEST(ClientCommandLine, ArgumentThatJustFitsIsKeptWhole) {
  const Wide program(1000, QORA_WIDE('p'));
  const Wide line = BuildLine(program, {Wide(23, QORA_WIDE('a'))}, true);
  EXPECT_EQ(line.size(), 1024u);
  EXPECT_EQ(line.back(), QORA_WIDE('a'));
}

}  // namespace
}  // namespace qora
