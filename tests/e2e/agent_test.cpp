#include "e2e/agent_test.h"

#include <regex>

#include "support/case_name.h"

namespace qora::test {

const wchar_t kSkip[] = L"-checksumSkip";
const char kSkipLine[] = "got QA arg -checksumSkip\n";
const char kTimeLine[] = "current time is <time>\n";
const char kRunLine[] = "doing a client run\n";
const char kRestartYesLine[] = "User chose to restart, starting over...\n";
const char kRestartNoLine[] = "Chose NOT to restart QORA. :(\n";
const char kRestartQuestion[] = "It appears that QORA has crashed.  Would you like to restart QORA?";
const char kRestartBoxStyle[] = "owner=none\nicon=none\nbuttons=yes,no\n";

namespace {

std::string FieldOf(const std::string& record, const std::string& key) {
  const size_t start = record.find(key + "=");
  if (start == std::string::npos) return std::string();
  const size_t valueStart = start + key.size() + 1;
  return record.substr(valueStart, record.find('\n', valueStart) - valueStart);
}

std::wstring LaunchRecordPath(const std::wstring& work, int number) {
  return work + L"\\launch-" + std::to_wstring(number) + L".txt";
}

// The value of a launch record's "handle" field: the handle that the client handed to this process.
HANDLE HandedHandle(const std::string& record) {
  const std::string value = FieldOf(record, "handle");
  return value.empty() ? NULL : reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(value)));
}

}  // namespace

// The box answerer's own limit; the test waits a little longer, for the answerer to start and end.
constexpr DWORD kAnswererMillis = kWaitMillis;
constexpr DWORD kAnswererStartAndEndMillis = 10000;

BoxAnswer::BoxAnswer(const std::wstring& caption, bool yes, const std::wstring& reportPath)
    : caption_(Utf8(caption)), reportPath_(reportPath) {
  started_ = answerer_.Start(L"\"" + BinPath(L"box_answerer.exe") + L"\" \"" + caption + L"\" " + (yes ? L"yes" : L"no") +
                             L" " + reportPath + L" " + std::to_wstring(kAnswererMillis));
}

BoxSeen BoxAnswer::Wait() {
  BoxSeen seen;
  const DWORD code = started_ ? answerer_.WaitExit(kAnswererMillis + kAnswererStartAndEndMillis) : kStillWaiting;
  seen.text = ReadFileBytes(reportPath_);
  seen.style = ReadFileBytes(reportPath_ + L".style");
  const std::string box = "box \"" + caption_ + "\"";
  if (!started_) {
    seen.answered = ::testing::AssertionFailure() << "the box answerer for the " << box << " did not start";
  } else if (code == 0) {
    seen.answered = ::testing::AssertionSuccess();
  } else if (code == 1) {
    seen.answered = ::testing::AssertionFailure() << "no " << box << " came within " << kAnswererMillis << " ms";
  } else if (code == 3) {
    seen.answered = ::testing::AssertionFailure() << "the " << box << " was still there " << kAnswererMillis
                                                  << " ms after the answerer began to look, its button pressed";
  } else if (code == kStillWaiting) {
    seen.answered = ::testing::AssertionFailure() << "the box answerer for the " << box << " still ran after "
                                                  << kAnswererMillis + kAnswererStartAndEndMillis << " ms";
  } else {
    seen.answered = ::testing::AssertionFailure() << "the box answerer for the " << box << " ended with code " << code;
  }
  return seen;
}

void AgentTest::SetUp() {
  // Every sample client started below this test hands this process a handle to itself at once.
  SetEnvironmentVariableW(L"QORATEST_HOLDER_PID", std::to_wstring(GetCurrentProcessId()).c_str());
  job_ = CreateJobObjectW(NULL, NULL);
  ASSERT_NE(job_, static_cast<HANDLE>(NULL));
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  work_ = FreshWorkDir(CaseName(test->test_suite_name()) + "." + CaseName(test->name()));
  MakeDirectories(QoraFolder());
  DeleteFileIfPresent(AgentLogPath());
  DeleteFileIfPresent(SessionFilePath());
  peer_ = std::make_unique<HttpPeer>();
  ASSERT_TRUE(peer_->listening()) << "cannot listen on 127.0.0.1 port 80";
}

void AgentTest::TearDown() {
  agent_.Kill();
  // Clients that the agent left running, or that a failed test left behind, ended through the handles
  // they handed over: never by an id that another process may have taken since.
  for (int number = 1; HasLaunch(number); ++number) {
    HANDLE process = HandedHandle(ReadFileBytes(LaunchRecordPath(work_, number)));
    if (process == NULL) continue;
    if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 1);
    CloseHandle(process);
  }
  if (job_ != NULL) {
    TerminateJobObject(job_, 1);
    CloseHandle(job_);
  }
}

std::wstring AgentTest::ClientProgram(const std::vector<std::wstring>& steps) const {
  std::wstring program = BinPath(L"sample_client.exe") + L" --qa-dir=" + work_;
  for (size_t i = 0; i < steps.size(); ++i) program += L" --qa-" + std::to_wstring(i + 1) + L"=" + steps[i];
  return program;
}

void AgentTest::StartAgent(const std::wstring& arguments, const std::vector<EnvSetting>& env) {
  StartAgentAt(BinPath(L"QORAQualityAgent.exe"), arguments, env);
}

void AgentTest::StartAgent(const std::wstring& arguments, const std::wstring& clientProgram) {
  StartAgent(arguments, {SetEnv(L"QORA_QA_PROGRAM", clientProgram)});
}

void AgentTest::StartAgentAt(const std::wstring& agentPath, const std::wstring& arguments,
                             const std::vector<EnvSetting>& env) {
  std::vector<EnvSetting> settings = {SetEnv(L"QORA_QA_ONE_SECOND_MILLIS", L"10")};
  settings.insert(settings.end(), env.begin(), env.end());
  std::wstring commandLine = L"\"" + agentPath + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  ASSERT_TRUE(agent_.Start(commandLine, settings, work_ + L"\\agent-stdout.txt", 0, job_));
}

DWORD AgentTest::WaitAgentExit() { return agent_.WaitExit(kWaitMillis); }

bool AgentTest::HasLaunch(int number) const { return FileExists(LaunchRecordPath(work_, number)); }

Launch AgentTest::WaitLaunch(int number) {
  const ULONGLONG deadline = GetTickCount64() + kWaitMillis;
  while (!HasLaunch(number) && GetTickCount64() < deadline) Sleep(2);
  Launch launch;
  const std::string record = ReadFileBytes(LaunchRecordPath(work_, number));
  EXPECT_FALSE(record.empty()) << "launch " << number << " never happened";
  if (!record.empty()) {
    launch.pid = static_cast<DWORD>(std::stoul(FieldOf(record, "pid")));
    launch.cwd = FieldOf(record, "cwd");
    launch.commandLine = FieldOf(record, "cmdline");
    launch.process = HandedHandle(record);
    EXPECT_NE(launch.process, static_cast<HANDLE>(NULL)) << "launch " << number << " handed over no handle";
  }
  return launch;
}

bool AgentTest::WaitLogContains(const std::string& text) const {
  const ULONGLONG deadline = GetTickCount64() + kWaitMillis;
  while (AgentLog().find(text) == std::string::npos) {
    if (GetTickCount64() > deadline) return false;
    Sleep(2);
  }
  return true;
}

void AgentTest::ExpectReceived(const std::vector<std::string>& expected) const {
  peer_->WaitConnections(expected.size(), kWaitMillis);
  EXPECT_EQ(peer_->Requests(), expected);
}

void AgentTest::WorkFile(const std::wstring& name, const std::string& bytes) const {
  WriteFileBytes(work_ + L"\\" + name, bytes);
}

void AgentTest::Trigger(const std::wstring& name) const { WriteFileBytes(work_ + L"\\" + name, ""); }

std::unique_ptr<BoxAnswer> AgentTest::AnswerBox(const std::wstring& caption, bool yes) {
  return std::make_unique<BoxAnswer>(caption, yes, work_ + L"\\box-" + std::to_wstring(++boxes_) + L".txt");
}

bool AgentTest::WaitBoxShown(const std::string& caption) {
  // Among dialogs only, as the box answerer looks, and as seldom: every look asks the window server.
  const ULONGLONG deadline = GetTickCount64() + kWaitMillis;
  for (;;) {
    HWND box = FindWindowA("#32770", caption.c_str());
    if (box != NULL && IsWindowVisible(box)) return true;
    if (GetTickCount64() > deadline) return false;
    Sleep(20);
  }
}

std::string LaunchLines(const std::wstring& program, const std::vector<std::string>& arguments) {
  std::string lines = "env var QORA_QA_PROGRAM: " + Utf8(program) + "\n";
  std::string commandLine = Utf8(program);
  for (const std::string& argument : arguments) {
    lines += "adding command arg " + argument + "\n";
    commandLine += " " + argument;
  }
  return lines + "client command line: '" + commandLine + "'\n";
}

std::string SkippedLaunch(const std::wstring& program, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "-checksumSkip");
  return LaunchLines(program, arguments) + kSkipLine;
}

std::string MaskTimes(const std::string& log) {
  static const std::regex time("current time is (0|[1-9][0-9]?):(0|[1-9][0-9]?):(0|[1-9][0-9]?)\\.(0|[1-9][0-9]{0,2})\n");
  return std::regex_replace(log, time, kTimeLine);
}

std::string ExitLine(DWORD pid, DWORD status) {
  return "Process " + std::to_string(pid) + " is exited with status " + std::to_string(status) + "\n";
}

std::string SessionLine(const std::string& csid, const std::string& cid) {
  return "start: csid:" + csid + ", cid:" + cid + "\n";
}

std::string Echo(const std::string& bytes) { return "BEGIN BUFFER:" + bytes + ":END BUFFER\n"; }

std::string Request(const std::string& csid, const std::string& cid, const std::string& event) {
  return "GET /catalog/qora_monitor_submit.php?cid=" + cid + "&csid=" + csid + "&event=" + event +
         "&extra= HTTP/1.0\r\n\r\n";
}

std::string RequestLine(const std::string& csid, const std::string& cid, const std::string& event) {
  return Request(csid, cid, event) + "\n";
}

std::string EndedWithoutSession(const std::string& event) {
  return SessionLine("0", "0") + RequestLine("0", "0", event);
}

}  // namespace qora::test
