// One agent through a hundred crashes and restarts, as a long day on a flaky desktop would go: the
// agent's handles and private memory stay flat, and every run's final event reaches the server.
#include "e2e/agent_test.h"
#include "support/process_usage.h"

#include <algorithm>
#include <cstdio>

namespace qora::test {
namespace {

constexpr size_t kCycles = 100;
// The first runs may still settle (the system's own lazy set-ups); the band holds from this run on.
constexpr size_t kSettlingCycles = 5;
constexpr DWORD kHandleBand = 2;
constexpr SIZE_T kPrivateBytesBand = 256 * 1024;

// Least, median and most of some durations in milliseconds, as "least/median/most".
std::string Spread(std::vector<ULONGLONG> millis) {
  if (millis.empty()) return "none";
  std::sort(millis.begin(), millis.end());
  return std::to_string(millis.front()) + "/" + std::to_string(millis[millis.size() / 2]) + "/" +
         std::to_string(millis.back());
}

class SoakTest : public AgentTest {};

TEST_F(SoakTest, HundredCrashesAndRestartsLeaveHandlesAndMemoryFlatAndEveryEndReported) {
  WorkFile(L"ids", kIds);
  // Each launch crashes once the test says so, after its start has been reported.
  const std::wstring program = ClientProgram({}) + L" --qa-all=session:ids,wait:go,set:crash,stay";
  StartAgent(kSkip, program);

  std::vector<ProcessUsage> usage;
  // How long each part of a cycle took: on a busy machine, where the time goes.
  enum Phase { kStarted, kAsked, kAnswered, kPhases };
  std::vector<ULONGLONG> phaseMillis[kPhases];
  ULONGLONG mark = GetTickCount64();
  const auto lap = [&](Phase phase) {
    const ULONGLONG now = GetTickCount64();
    phaseMillis[phase].push_back(now - mark);
    mark = now;
  };
  for (size_t cycle = 0; cycle < kCycles; ++cycle) {
    ASSERT_TRUE(peer_->WaitConnections(2 * cycle + 1, kWaitMillis)) << "start of run " << cycle + 1;
    lap(kStarted);
    Trigger(L"go");
    ASSERT_TRUE(WaitBoxShown("Restart QORA?")) << "run " << cycle + 1;
    ASSERT_TRUE(peer_->WaitConnections(2 * cycle + 2, kWaitMillis)) << "end of run " << cycle + 1;
    lap(kAsked);
    DeleteFileIfPresent(work_ + L"\\go");  // before the next launch can look for it
    // The agent stands still in its question here: the same point of every cycle.
    usage.push_back(ReadProcessUsage(agent_.handle()));
    ASSERT_TRUE(AnswerRestart(cycle + 1 < kCycles)->Wait().answered) << "run " << cycle + 1;
    lap(kAnswered);
  }
  ASSERT_EQ(WaitAgentExit(), 0u);
  std::printf("milliseconds per run (least/median/most): start reported %s, crash to question %s, answered %s\n",
              Spread(phaseMillis[kStarted]).c_str(), Spread(phaseMillis[kAsked]).c_str(),
              Spread(phaseMillis[kAnswered]).c_str());

  const auto settled = usage.begin() + static_cast<std::ptrdiff_t>(kSettlingCycles);
  const auto handles = std::minmax_element(settled, usage.end(), [](const ProcessUsage& a, const ProcessUsage& b) {
    return a.handles < b.handles;
  });
  const auto memory = std::minmax_element(settled, usage.end(), [](const ProcessUsage& a, const ProcessUsage& b) {
    return a.privateBytes < b.privateBytes;
  });
  std::string series;
  for (const ProcessUsage& u : usage) series += std::to_string(u.handles) + "/" + std::to_string(u.privateBytes) + " ";
  // Figures of 0 would make the band hold for nothing.
  EXPECT_GT(handles.first->handles, 0u) << series;
  EXPECT_GT(memory.first->privateBytes, 0u) << series;
  EXPECT_LE(handles.second->handles - handles.first->handles, kHandleBand) << series;
  EXPECT_LE(memory.second->privateBytes - memory.first->privateBytes, kPrivateBytesBand) << series;
  RecordProperty("handles_and_private_bytes_per_cycle", series);
  std::printf("agent over %u runs (%s), from run %u on: handles %lu..%lu, private bytes %llu..%llu\n",
              static_cast<unsigned>(kCycles), usage.front().sources.c_str(), static_cast<unsigned>(kSettlingCycles + 1),
              static_cast<unsigned long>(handles.first->handles), static_cast<unsigned long>(handles.second->handles),
              static_cast<unsigned long long>(memory.first->privateBytes),
              static_cast<unsigned long long>(memory.second->privateBytes));
  std::printf("per run (handles/private bytes): %s\n", series.c_str());

  std::vector<std::string> requests;
  std::string log;
  for (size_t cycle = 0; cycle < kCycles; ++cycle) {
    requests.push_back(Request("731", "52", "monitor_start"));
    requests.push_back(Request("731", "52", "monitor_caught_crash"));
    log += kRunLine + SkippedLaunch(program, {}) + Echo(kIds) + SessionLine("731", "52") +
           RequestLine("731", "52", "monitor_start") + RequestLine("731", "52", "monitor_caught_crash") +
           (cycle + 1 < kCycles ? kRestartYesLine : kRestartNoLine);
  }
  ExpectReceived(requests);
  EXPECT_EQ(AgentLog(), log);
}

}  // namespace
}  // namespace qora::test
