// The client's command line from any client program and agent arguments, as a launch builds it: the
// program, then each argument that goes on behind one blank, cut at 1024 characters. "-showDialog" is
// held back on every launch but the first, and only that exact text.
#include <vector>

#include "client/client_command_line.h"
#include "fuzz_input.h"

namespace {

constexpr size_t kLineLength = qora::kCommandLineCapacity - 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const bool firstLaunch = (input.Byte() & 1) != 0;
  // The program as the environment gives it: at most 511 characters fit its buffer.
  const std::u16string program = qora::fuzz::UpToNul(input.WideText(qora::kClientProgramCapacity - 1));
  std::vector<std::u16string> arguments;
  // Arguments after the one that crosses the cut only repeat the cut, so the list stops there: that
  // keeps each run short.
  size_t wouldTake = program.size();
  while (!input.empty() && arguments.size() < 32 && wouldTake <= kLineLength) {
    // Now and then the switch itself, so the rule about it is met often.
    arguments.push_back((input.Byte() & 7) == 0 ? std::u16string(u"-showDialog") : qora::fuzz::UpToNul(input.WideText(300)));
    wouldTake += 1 + arguments.back().size();
  }

  qora::CommandLineText commandLine;
  for (WideChar& c : commandLine.chars) c = u'z';
  qora::EmptyText(commandLine);
  const std::vector<char16_t> programHeld = qora::fuzz::Terminated(program);
  qora::AppendBounded(commandLine, programHeld.data());
  std::u16string model = program;
  for (const std::u16string& argument : arguments) {
    const std::vector<char16_t> held = qora::fuzz::Terminated(argument);
    const bool handedOn = qora::HandsOnArgument(held.data(), firstLaunch);
    QORA_REQUIRE(handedOn == (firstLaunch || argument != u"-showDialog"));
    if (!handedOn) continue;
    qora::AppendClientArgument(commandLine, held.data());
    model += u" " + argument;
  }

  QORA_REQUIRE(qora::fuzz::HeldLength(commandLine.chars, qora::kCommandLineCapacity) < qora::kCommandLineCapacity);
  QORA_REQUIRE(std::u16string(commandLine.chars) == model.substr(0, kLineLength));
  return 0;
}
