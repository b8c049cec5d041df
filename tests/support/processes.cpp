#include "support/processes.h"

#include <algorithm>
#include <cwctype>

namespace qora::test {
namespace {

constexpr int kStartAttempts = 5;

std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return text;
}

}  // namespace

std::vector<wchar_t> EnvironmentBlock(const std::vector<EnvSetting>& env) {
  std::vector<std::wstring> entries;
  wchar_t* current = GetEnvironmentStringsW();
  for (const wchar_t* entry = current; *entry != 0; entry += wcslen(entry) + 1) {
    std::wstring text = entry;
    size_t equals = text.find(L'=', 1);
    std::wstring name = Upper(text.substr(0, equals));
    bool replaced = std::any_of(env.begin(), env.end(), [&](const EnvSetting& s) { return Upper(s.name) == name; });
    if (!replaced) entries.push_back(text);
  }
  FreeEnvironmentStringsW(current);
  // A later setting of the same name wins.
  for (size_t i = 0; i < env.size(); ++i) {
    const bool overridden = std::any_of(env.begin() + static_cast<std::ptrdiff_t>(i) + 1, env.end(),
                                        [&](const EnvSetting& s) { return Upper(s.name) == Upper(env[i].name); });
    if (env[i].set && !overridden) entries.push_back(env[i].name + L"=" + env[i].value);
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) { return Upper(a) < Upper(b); });
  std::vector<wchar_t> block;
  for (const std::wstring& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

ChildProcess::~ChildProcess() {
  Kill();
  if (process_ != NULL) CloseHandle(process_);
}

bool ChildProcess::Start(const std::wstring& commandLine, const std::vector<EnvSetting>& env,
                         const std::wstring& stdoutPath, DWORD creationFlags, HANDLE job) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  HANDLE output = INVALID_HANDLE_VALUE;
  if (!stdoutPath.empty()) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, NULL, TRUE};
    output = CreateFileW(stdoutPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = NULL;
  }
  std::vector<wchar_t> block = EnvironmentBlock(env);
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  PROCESS_INFORMATION started = {};
  const DWORD suspended = job != NULL ? CREATE_SUSPENDED : 0;
  // Under Wine a new process now and then dies before its loader has finished, and CreateProcess then
  // fails with ERROR_INTERNAL_ERROR (more often on a busy machine): the rig's own programs are started
  // again, a few times at most.
  BOOL ok = FALSE;
  for (int attempt = 0; attempt < kStartAttempts && !ok; ++attempt) {
    if (attempt > 0) Sleep(50);
    ok = CreateProcessW(NULL, line.data(), NULL, NULL, output != INVALID_HANDLE_VALUE,
                        CREATE_UNICODE_ENVIRONMENT | creationFlags | suspended, block.data(), NULL, &startup, &started);
    if (!ok && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (!ok) return false;
  if (job != NULL) {
    if (!AssignProcessToJobObject(job, started.hProcess)) {
      TerminateProcess(started.hProcess, 1);
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
      return false;
    }
    ResumeThread(started.hThread);
  }
  CloseHandle(started.hThread);
  process_ = started.hProcess;
  id_ = started.dwProcessId;
  return true;
}

DWORD ChildProcess::WaitExit(DWORD timeoutMillis) { return WaitProcessExit(process_, timeoutMillis); }

bool ChildProcess::Running() const { return process_ != NULL && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

void ChildProcess::Kill() {
  if (Running()) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
  }
}

HANDLE ChildProcess::Release() {
  HANDLE process = process_;
  process_ = NULL;
  return process;
}

DWORD WaitProcessExit(HANDLE process, DWORD timeoutMillis) {
  if (process == NULL || WaitForSingleObject(process, timeoutMillis) != WAIT_OBJECT_0) return kStillWaiting;
  DWORD code = kStillWaiting;
  GetExitCodeProcess(process, &code);
  return code;
}

DWORD JobProcessesEver(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, NULL)) {
    return 0;
  }
  return accounting.TotalProcesses;
}

}  // namespace qora::test
