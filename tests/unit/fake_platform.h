#pragma once

// A scripted stand-in for the platform table: it answers every call from a script and records every
// call, with its arguments and its answer, in order, as one line of text each. The decisions then read
// as the list of what they asked of the world. No real time passes: a sleep is only recorded.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client_status.h"
#include "platform/agent_platform.h"

namespace qora::test {

class FakePlatform {
 public:
  FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // The table, with this fake as its context. The two optional steps stay null unless asked for.
  const AgentPlatform& table() const { return table_; }
  void WithCrashDumps();

  // Scripts, each consumed in order.
  // What each read of the session file finds: no file (nullopt) or its bytes, parsed as the agent parses
  // them. Ran out: no file.
  std::deque<std::optional<std::string>> sessionFiles;
  // What each poll finds. Ran out: a fault of the script, recorded, and Disappeared, which ends every loop.
  std::deque<ClientStatus> polls;
  // Whether each monitor event is sent. Ran out: sent.
  std::deque<bool> sends;
  // The user's answer to each question. Ran out: a fault of the script, recorded, and No.
  std::deque<bool> answers;

  // Settings.
  uint32_t timeUnit = 10;
  bool launchStarts = true;  // whether a launch leaves a client process held
  bool installPasses = true;
  std::string failedFileName;
  uint32_t failedFileLength = 0;
  const char* disappearanceName = "monitor_disappeared_clean_shutdown";
  uint32_t osMajorVersion = 6;
  uint32_t osMinorVersion = 1;
  uintptr_t openResult = 42;

  // Every call so far, in order.
  std::vector<std::string> calls;
  bool clientHeld = false;

 private:
  AgentPlatform table_;
};

// The line that FakePlatform records for each call, named after the call in the past tense.
std::string StatusName(ClientStatus status);
std::string Logged(const std::string& piece);
std::string Slept(uint32_t millis);
std::string TimeUnitRead(uint32_t millis);
std::string Asked(const char* caption, bool yes);
std::string ClientHeldAsked(bool held);
std::string TerminatedClient(uint32_t exitCode);
std::string ReleasedClient();
std::string LaunchedClient();
std::string Polled(ClientStatus status);
std::string Classified(const std::string& name);
std::string DeletedStaleSession();
std::string SessionRead(const std::optional<std::string>& bytes, bool found);
std::string Submitted(const std::string& csid, const std::string& cid, const std::string& event, bool sent);
std::string VerifiedInstall(bool passed);
std::string OsVersionRead(uint32_t major, uint32_t minor);
std::string OpenedUrl(const std::string& url, uintptr_t result);
std::string CapturedCrashDump(ClientStatus status, const std::string& csid, const std::string& cid);
std::string UploadedPendingDumps();

// The session file most tests give the client: csid 731, cid 52.
inline constexpr char kIds[] = "731\n52\n";

// Lists of calls, joined: Calls({...}) + Repeat(n, {...}) + ...
typedef std::vector<std::string> Calls;
Calls operator+(Calls left, const Calls& right);
Calls Repeat(size_t times, const Calls& calls);
// `count` calls from `from` on, and the last `count` calls; as many as there are.
Calls Slice(const Calls& calls, size_t from, size_t count);
Calls Last(const Calls& calls, size_t count);
// The log line of the ids learnt: "start: csid:…, cid:…".
Calls SessionLine(const std::string& csid, const std::string& cid);

// Equal lists, or the first place where they part, with a few calls around it.
::testing::AssertionResult SameCalls(const Calls& actual, const Calls& expected);

}  // namespace qora::test
