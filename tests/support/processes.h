#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace qora::test {

// Environment changes for a child: a value replaces the variable, a missing value removes it.
struct EnvSetting {
  std::wstring name;
  bool set;
  std::wstring value;
};
inline EnvSetting SetEnv(const std::wstring& name, const std::wstring& value) { return {name, true, value}; }
inline EnvSetting UnsetEnv(const std::wstring& name) { return {name, false, L""}; }

constexpr DWORD kStillWaiting = 0xFFFFFFFF;

// A child process that the test owns; it is ended when the object goes, if it still runs.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Starts commandLine with the test's environment changed by `env`. Standard output goes to the file
  // stdoutPath when one is given. Returns false when the process could not be started.
  // With a job, the process joins it before it runs a single instruction, so everything it starts
  // belongs to the job as well.
  bool Start(const std::wstring& commandLine, const std::vector<EnvSetting>& env = {},
             const std::wstring& stdoutPath = L"", DWORD creationFlags = 0, HANDLE job = NULL);
  // The exit code, or kStillWaiting when the process did not end within timeoutMillis.
  DWORD WaitExit(DWORD timeoutMillis);
  bool Running() const;
  void Kill();
  // Hands the process handle over to the caller, who closes it; the process is then no longer ended here.
  HANDLE Release();

  HANDLE handle() const { return process_; }
  DWORD id() const { return id_; }

 private:
  HANDLE process_ = NULL;
  DWORD id_ = 0;
};

std::vector<wchar_t> EnvironmentBlock(const std::vector<EnvSetting>& env);

// The exit code of an opened process once it has ended, or kStillWaiting after timeoutMillis.
DWORD WaitProcessExit(HANDLE process, DWORD timeoutMillis);
// How many processes have ever belonged to the job, the ended ones included.
DWORD JobProcessesEver(HANDLE job);

}  // namespace qora::test
