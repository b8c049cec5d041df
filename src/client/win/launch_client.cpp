#include "client/win/launch_client.h"

#include <shellapi.h>

#include "client/client_command_line.h"
#include "client/win/client_events.h"
#include "log/win/log.h"
#include "win/scoped_handle.h"

namespace qora {
namespace {

// Starts the command line with the client program: QORA_QA_PROGRAM as it stands, or QORAClient.exe.
void AppendClientProgram(CommandLineText& commandLine) {
  wchar_t program[kClientProgramCapacity];
  const DWORD length = GetEnvironmentVariableW(L"QORA_QA_PROGRAM", program, kClientProgramCapacity);
  if (length == 0) {
    Log("env var QORA_QA_PROGRAM is not set\n");
    AppendBounded(commandLine, kDefaultClientProgram);
    return;
  }
  if (length >= kClientProgramCapacity) {
    // The value did not fit, so the buffer holds nothing that may be used. A cut program name could
    // start some other program, so the product's own client is started instead.
    Log("env var QORA_QA_PROGRAM is too long (");
    LogNumber(length - 1);
    Log(" characters, at most 511 fit), using QORAClient.exe\n");
    AppendBounded(commandLine, kDefaultClientProgram);
    return;
  }
  LogWide(L"env var QORA_QA_PROGRAM: ");
  LogWide(program);
  Log("\n");
  AppendBounded(commandLine, program);
}

// Hands the agent's own arguments on to the client, in order, each behind one blank.
void AppendAgentArguments(CommandLineText& commandLine, bool firstLaunch) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == NULL) {
    return;
  }
  for (int i = 1; i < count; ++i) {
    if (!HandsOnArgument(arguments[i], firstLaunch)) {
      continue;
    }
    Log("adding command arg ");
    LogWide(arguments[i]);
    Log("\n");
    AppendClientArgument(commandLine, arguments[i]);
  }
  LocalFree(arguments);
}

void StartClientProcess(CommandLineText& commandLine, MonitoredClient& client) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(NULL, commandLine.chars, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
    const DWORD error = GetLastError();
    Log("Error creating process: (");
    LogNumber(error);
    Log(")\n");
    started = PROCESS_INFORMATION();
  }
  ScopedHandle unusedThread(started.hThread);
  client.processHandle = started.hProcess;
  client.processId = started.dwProcessId;
}

}  // namespace

void LaunchClient(MonitoredClient& client) {
  CommandLineText commandLine;
  EmptyText(commandLine);
  AppendClientProgram(commandLine);
  AppendAgentArguments(commandLine, client.firstLaunch);
  client.firstLaunch = false;

  Log("client command line: '");
  LogWide(commandLine.chars);
  Log("'\n");

  StartClientProcess(commandLine, client);
  client.cleanShutdownEvent = OpenClientEvent(kCleanShutdownEventPrefix, client.processId);
  client.caughtCrashEvent = OpenClientEvent(kCaughtCrashEventPrefix, client.processId);
  client.lastChanceExceptionEvent = OpenClientEvent(kLastChanceExceptionEventPrefix, client.processId);
}

}  // namespace qora
