#include "client/client_command_line.h"

#include "common/text/same_text.h"

namespace qora {
namespace {

const WideChar kShowDialogSwitch[] = QORA_WIDE("-showDialog");

}  // namespace

const WideChar kDefaultClientProgram[] = QORA_WIDE("QORAClient.exe");

bool HandsOnArgument(const WideChar* argument, bool firstLaunch) {
  return firstLaunch || !SameText(argument, kShowDialogSwitch);
}

void AppendClientArgument(CommandLineText& commandLine, const WideChar* argument) {
  AppendBounded(commandLine, QORA_WIDE(" "));
  AppendBounded(commandLine, argument);
}

}  // namespace qora
