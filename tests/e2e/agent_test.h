#pragma once

// The rig for whole-agent tests: the real agent under Wine, supervising the sample client, with the
// restart question answered by the box answerer. Everything waits for events, never for fixed sleeps.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/http_peer.h"
#include "support/processes.h"

namespace qora::test {

constexpr DWORD kWaitMillis = 30000;
// The session file most tests' clients write: csid 731, cid 52.
inline constexpr char kIds[] = "731\n52\n";

// What one launch of the sample client recorded about itself.
struct Launch {
  DWORD pid = 0;
  std::string cwd;
  std::string commandLine;
  // The handle the client gave the test at its start, so it is this client and no other process that
  // may have taken its id since. Owned by the test fixture.
  HANDLE process = NULL;
};

// What the box answerer saw before it pressed its button. When the box was not answered, `answered`
// says why: no box came, the box stayed, or the answerer did not start or end in time.
struct BoxSeen {
  ::testing::AssertionResult answered = ::testing::AssertionFailure();
  std::string text;
  std::string style;
};

class BoxAnswer {
 public:
  BoxAnswer(const std::wstring& caption, bool yes, const std::wstring& reportPath);
  BoxSeen Wait();

 private:
  ChildProcess answerer_;
  bool started_ = false;
  std::string caption_;
  std::wstring reportPath_;
};

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The sample client as QORA_QA_PROGRAM: steps[0] is what its first launch does, steps[1] the second...
  std::wstring ClientProgram(const std::vector<std::wstring>& steps) const;

  // Starts the agent with these arguments. Unless `env` says otherwise, the time unit is 10 ms.
  void StartAgent(const std::wstring& arguments, const std::vector<EnvSetting>& env);
  void StartAgent(const std::wstring& arguments, const std::wstring& clientProgram);
  void StartAgentAt(const std::wstring& agentPath, const std::wstring& arguments, const std::vector<EnvSetting>& env);
  DWORD WaitAgentExit();

  // Waits for the record of launch `number` and opens that client's process.
  Launch WaitLaunch(int number);
  bool HasLaunch(int number) const;
  void Trigger(const std::wstring& name) const;

  std::unique_ptr<BoxAnswer> AnswerBox(const std::wstring& caption, bool yes);
  std::unique_ptr<BoxAnswer> AnswerRestart(bool yes) { return AnswerBox(L"Restart QORA?", yes); }
  // Waits until a box with this caption is on screen, without answering it.
  static bool WaitBoxShown(const std::string& caption);

  // Expects exactly these requests at the web server. The server records a request once the agent has
  // closed its connection, which may be a moment after the agent has gone, so this waits for them first.
  void ExpectReceived(const std::vector<std::string>& expected) const;

  std::string AgentLog() const { return ReadFileBytes(AgentLogPath()); }
  bool WaitLogContains(const std::string& text) const;
  // Writes a file into the work folder, for the sample client's "session:NAME" step.
  void WorkFile(const std::wstring& name, const std::string& bytes) const;
  std::string AgentStdout() const { return ReadFileBytes(work_ + L"\\agent-stdout.txt"); }

  std::wstring work_;
  std::unique_ptr<HttpPeer> peer_;  // the web server, recording; reset it for a server that is down
  ChildProcess agent_;
  // The agent started by StartAgent and every process it starts belong to this job.
  HANDLE job_ = NULL;

 private:
  int boxes_ = 0;
};

// The log lines of one launch: the client program from QORA_QA_PROGRAM, each argument handed on,
// and the command line.
std::string LaunchLines(const std::wstring& program, const std::vector<std::string>& arguments);
// LaunchLines for a launch whose first argument is "-checksumSkip", and the line its verification logs.
std::string SkippedLaunch(const std::wstring& program, std::vector<std::string> arguments);
std::string ExitLine(DWORD pid, DWORD status);
// The log with each "current time is" line, checked for its form, shown as "current time is <time>".
std::string MaskTimes(const std::string& log);
extern const char kTimeLine[];
std::string SessionLine(const std::string& csid, const std::string& cid);
std::string Echo(const std::string& bytes);
// A monitor event request as it goes over the wire, and as the log shows it (with a line feed after).
std::string Request(const std::string& csid, const std::string& cid, const std::string& event);
std::string RequestLine(const std::string& csid, const std::string& cid, const std::string& event);
// The end of a run whose client ended before it wrote its session file: no identifiers, one final event.
std::string EndedWithoutSession(const std::string& event);

// Tests that are not about install verification tell the agent to skip it.
extern const wchar_t kSkip[];  // "-checksumSkip"
extern const char kSkipLine[];
extern const char kRunLine[];
extern const char kRestartYesLine[];
extern const char kRestartNoLine[];
extern const char kRestartQuestion[];
extern const char kRestartBoxStyle[];

}  // namespace qora::test
