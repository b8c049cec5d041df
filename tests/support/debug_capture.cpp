#include "support/debug_capture.h"

#include "support/files.h"

namespace qoratest {
namespace {

std::string ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const size_t width = info.fUnicode ? 2 : 1;
  std::vector<char> raw(static_cast<size_t>(info.nDebugStringLength) * width + 2, 0);
  SIZE_T got = 0;
  ReadProcessMemory(process, info.lpDebugStringData, raw.data(), raw.size() - 2, &got);
  if (info.fUnicode) return Utf8(reinterpret_cast<const wchar_t*>(raw.data()));
  return std::string(raw.data());
}

}  // namespace

DebugRun RunUnderDebugger(const std::wstring& commandLine, const std::vector<EnvSetting>& env,
                          const std::wstring& stdoutPath, const std::wstring& logPath, DWORD timeoutMillis,
                          const std::function<void(const DebugText&)>& onText) {
  DebugRun run;
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
  HANDLE output = CreateFileW(stdoutPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::vector<wchar_t> block = EnvironmentBlock(env);
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  PROCESS_INFORMATION started = {};
  BOOL ok = CreateProcessW(NULL, line.data(), NULL, NULL, TRUE, DEBUG_ONLY_THIS_PROCESS | CREATE_UNICODE_ENVIRONMENT,
                           block.data(), NULL, &startup, &started);
  CloseHandle(output);
  if (!ok) return run;
  CloseHandle(started.hThread);

  const ULONGLONG deadline = GetTickCount64() + timeoutMillis;
  while (!run.exited) {
    const ULONGLONG now = GetTickCount64();
    DEBUG_EVENT event = {};
    if (now >= deadline || !WaitForDebugEvent(&event, static_cast<DWORD>(deadline - now))) break;
    DWORD continueStatus = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        DebugText text = {ReadDebugString(started.hProcess, event.u.DebugString),
                          ReadFileBytes(stdoutPath).size(), ReadFileBytes(logPath).size()};
        if (onText) onText(text);
        run.texts.push_back(text);
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          continueStatus = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != NULL) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != NULL) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        run.exited = true;
        run.exitCode = event.u.ExitProcess.dwExitCode;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, continueStatus);
  }
  if (!run.exited) TerminateProcess(started.hProcess, 1);
  CloseHandle(started.hProcess);
  return run;
}

}  // namespace qoratest
