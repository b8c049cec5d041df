#include "support/debug_capture.h"

#include "support/files.h"

namespace qora::test {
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
  ChildProcess debuggee;
  if (!debuggee.Start(commandLine, env, stdoutPath, DEBUG_ONLY_THIS_PROCESS)) return run;

  const ULONGLONG deadline = GetTickCount64() + timeoutMillis;
  while (!run.exited) {
    const ULONGLONG now = GetTickCount64();
    DEBUG_EVENT event = {};
    if (now >= deadline || !WaitForDebugEvent(&event, static_cast<DWORD>(deadline - now))) break;
    DWORD continueStatus = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        DebugText text = {ReadDebugString(debuggee.handle(), event.u.DebugString),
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
  return run;  // a debuggee still running is ended with the ChildProcess
}

}  // namespace qora::test
