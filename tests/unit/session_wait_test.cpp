// The session wait: a read, a poll and a sleep of one unit per try, at most 300 tries.
#include <gtest/gtest.h>

#include "reporting/session_wait.h"
#include "unit/fake_platform.h"

namespace qora::test {
namespace {

const std::optional<std::string> kNoFile;

std::string EndingName(SessionWaitEnding ending) {
  switch (ending) {
    case SessionWaitEnding::GotSession:
      return "GotSession";
    case SessionWaitEnding::ClientEnded:
      return "ClientEnded";
    case SessionWaitEnding::NeverGot:
      return "NeverGot";
  }
  return "?";
}

// A try that found no file and a client still running.
Calls QuietTry(uint32_t unit = 10) {
  return {SessionRead(kNoFile, false), Polled(ClientStatus::StillRunning), Slept(unit)};
}

struct WaitCase {
  const char* name;
  std::deque<std::optional<std::string>> files;
  std::deque<ClientStatus> polls;
  SessionWaitEnding ending;
  ClientStatus status;
  const char* csid;
  const char* cid;
  Calls calls;
};

template <typename T>
std::deque<T> Times(size_t count, const T& value) {
  return std::deque<T>(count, value);
}

template <typename T>
std::deque<T> Then(std::deque<T> first, const std::deque<T>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(SessionWait, EndsAtTheFirstReadThatFindsTheIdsAtTheFirstEndOfTheClientOrAfter300Tries) {
  const WaitCase cases[] = {
      {"found at the first try: no poll, no sleep", {kIds}, {}, SessionWaitEnding::GotSession,
       ClientStatus::StillRunning, "731", "52", Calls{SessionRead(kIds, true)} + SessionLine("731", "52")},
      {"found at the third try", {kNoFile, kNoFile, kIds}, Times(2, ClientStatus::StillRunning),
       SessionWaitEnding::GotSession, ClientStatus::StillRunning, "731", "52",
       Repeat(2, QuietTry()) + Calls{SessionRead(kIds, true)} + SessionLine("731", "52")},
      {"found at the 300th try", Then(Times(299, kNoFile), {kIds}), Times(299, ClientStatus::StillRunning),
       SessionWaitEnding::GotSession, ClientStatus::StillRunning, "731", "52",
       Repeat(299, QuietTry()) + Calls{SessionRead(kIds, true)} + SessionLine("731", "52")},
      {"never came: 300 reads, polls and sleeps", {}, Times(300, ClientStatus::StillRunning),
       SessionWaitEnding::NeverGot, ClientStatus::StillRunning, "0", "0", Repeat(300, QuietTry()) + SessionLine("0", "0")},
      {"a file that would come at the 301st try is never read", Then(Times(300, kNoFile), {kIds}),
       Times(301, ClientStatus::StillRunning), SessionWaitEnding::NeverGot, ClientStatus::StillRunning, "0", "0",
       Repeat(300, QuietTry()) + SessionLine("0", "0")},
      {"client ended at the first poll", {}, {ClientStatus::Disappeared}, SessionWaitEnding::ClientEnded,
       ClientStatus::Disappeared, "0", "0",
       Calls{SessionRead(kNoFile, false), Polled(ClientStatus::Disappeared)} + SessionLine("0", "0")},
      {"client signalled at the fifth poll",
       {},
       Then(Times(4, ClientStatus::StillRunning), {ClientStatus::CleanShutdown}),
       SessionWaitEnding::ClientEnded,
       ClientStatus::CleanShutdown,
       "0",
       "0",
       Repeat(4, QuietTry()) + Calls{SessionRead(kNoFile, false), Polled(ClientStatus::CleanShutdown)} +
           SessionLine("0", "0")},
      {"client ended with its file half-written: the ids as the parse left them",
       {"731"},
       {ClientStatus::CaughtCrash},
       SessionWaitEnding::ClientEnded,
       ClientStatus::CaughtCrash,
       "731",
       "",
       Calls{SessionRead("731", false), Polled(ClientStatus::CaughtCrash)} + SessionLine("731", "")},
      {"a file that never gets its client id still names a session",
       Times(300, std::optional<std::string>("731")),
       Times(300, ClientStatus::StillRunning),
       SessionWaitEnding::GotSession,
       ClientStatus::StillRunning,
       "731",
       "",
       Repeat(300, {SessionRead("731", false), Polled(ClientStatus::StillRunning), Slept(10)}) + SessionLine("731", "")},
      {"a file holding only the digit 0 is a session id never learned",
       Times(300, std::optional<std::string>("0")),
       Times(300, ClientStatus::StillRunning),
       SessionWaitEnding::NeverGot,
       ClientStatus::StillRunning,
       "0",
       "",
       Repeat(300, {SessionRead("0", false), Polled(ClientStatus::StillRunning), Slept(10)}) + SessionLine("0", "")},
      {"a file whose session id is empty is found all the same",
       {"id 52"},
       {},
       SessionWaitEnding::GotSession,
       ClientStatus::StillRunning,
       "",
       "52",
       Calls{SessionRead("id 52", true)} + SessionLine("", "52")},
  };
  for (const WaitCase& c : cases) {
    FakePlatform fake;
    fake.sessionFiles = c.files;
    fake.polls = c.polls;
    ClientSession session;
    // Whatever the identifiers held before, the wait starts them at "0".
    CopyBounded(session.csid, "999");
    CopyBounded(session.cid, "888");
    ClientStatus status = ClientStatus::InstallCheckFailed;
    EXPECT_EQ(EndingName(WaitForClientSession(fake.table(), 10, session, status)), EndingName(c.ending)) << c.name;
    EXPECT_EQ(StatusName(status), StatusName(c.status)) << c.name;
    EXPECT_STREQ(session.csid.chars, c.csid) << c.name;
    EXPECT_STREQ(session.cid.chars, c.cid) << c.name;
    EXPECT_TRUE(SameCalls(fake.calls, c.calls)) << c.name;
  }
}

TEST(SessionWait, SleepsOneUnitPerTryWhateverTheUnit) {
  for (const uint32_t unit : {1u, 1000u, 4294967295u}) {
    FakePlatform fake;
    fake.sessionFiles = {kNoFile, kIds};
    fake.polls = {ClientStatus::StillRunning};
    ClientSession session;
    ClientStatus status = ClientStatus::StillRunning;
    WaitForClientSession(fake.table(), unit, session, status);
    EXPECT_TRUE(SameCalls(fake.calls, QuietTry(unit) + Calls{SessionRead(kIds, true)} + SessionLine("731", "52")))
        << unit;
  }
}

}  // namespace
}  // namespace qora::test
