// Many senders at once, the way the agents really send, and the service going down under them.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "service/service_test.h"

namespace qora::collector::test {
namespace {

using nlohmann::json;

constexpr int kSenders = 256;
constexpr int kEvents = 5000;

// Every csid (as text) among the stored events, over all the API's pages: senders that run until the
// service stops may have had more than one page's 10,000 answered.
std::set<std::string> StoredSessions(int port) {
  const std::optional<std::vector<json>> events = AllStoredEvents(port);
  if (!events) throw std::runtime_error("the admin API lists no events");
  std::set<std::string> sessions;
  for (const json& event : *events) sessions.insert(event["csid"].get<std::string>());
  return sessions;
}

// A collector that was stopped leaves what its journal still holds to the next start, which forwards it
// while it already answers: waits, within a bound, until every answered event has reached the database,
// and gives the sessions stored by then.
std::set<std::string> StoredOnceForwarded(int port, const std::set<std::string>& answered) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    std::set<std::string> stored = StoredSessions(port);
    if (std::includes(stored.begin(), stored.end(), answered.begin(), answered.end()) ||
        std::chrono::steady_clock::now() > deadline) {
      return stored;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits until the service has stored `count` events: senders that close at once learn nothing, so
// the test asks the service. Gives up after a generous bound.
int64_t WaitStored(int port, int64_t count) {
  int64_t runs = 0;
  for (int attempt = 0; attempt < 3000 && runs < count; ++attempt) {
    runs = GetJson(port, "/api/summary")["runs"].get<int64_t>();
    if (runs < count) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return runs;
}

class FireAndForgetTest : public ServiceTest {};

TEST_P(FireAndForgetTest, EverySenderThatClosesAtOnceIsStored) {
  Start();
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    // Many agents come from many addresses: 16 here, so that no address passes its connection bound.
    const std::string source = "127.0.0." + std::to_string(1 + i % 16);
    senders.emplace_back([&, source] {
      for (int event = next++; event < kEvents; event = next++) {
        // Half close normally, half reset: both as soon as the request is out, never reading.
        const Ending ending = event % 2 == 0 ? Ending::Close : Ending::Reset;
        try {
          SendRaw(port(), AgentRequest("9", std::to_string(event + 1), "monitor_clean"), ending, source);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  ASSERT_EQ(failures, 0) << "every sender must get its request out";
  EXPECT_EQ(WaitStored(adminPort(), kEvents), kEvents);
  const std::set<std::string> sessions = StoredSessions(adminPort());
  EXPECT_EQ(sessions.size(), static_cast<size_t>(kEvents));
  EXPECT_EQ(GetJson(adminPort(), "/api/summary")["outcomes"]["monitor_clean"], kEvents);
}

class KillTest : public ServiceTest {};

// Senders that read their answers, while the service is killed (-9) or stopped (SIGTERM) under them.
// Every event that got its 204 must be in the database when the service comes back.
std::set<std::string> AnsweredUntilStopped(CollectorProcess& collector, int signal, int stopAfter) {
  std::atomic<int> next{0};
  std::atomic<int> answered{0};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::set<std::string> answeredSessions;
  std::vector<std::thread> senders;
  for (int i = 0; i < 32; ++i) {
    senders.emplace_back([&] {
      while (!stopped) {
        const std::string csid = std::to_string(++next);
        try {
          if (StatusOf(SendRaw(collector.port(), AgentRequest("8", csid, "monitor_clean"), Ending::ReadAnswer)) == 204) {
            std::lock_guard<std::mutex> lock(mutex);
            answeredSessions.insert(csid);
            ++answered;
          }
        } catch (const std::exception&) {
          return;  // the service is gone
        }
      }
    });
  }
  while (answered < stopAfter) std::this_thread::yield();
  const int beforeSignal = answered;
  collector.Signal(signal);
  const int exitCode = collector.Wait();
  stopped = true;
  for (std::thread& sender : senders) sender.join();
  std::printf("answered %d before the signal, %d in all\n", beforeSignal, answered.load());
  EXPECT_EQ(exitCode, signal == SIGKILL ? 128 + SIGKILL : 0);
  return answeredSessions;
}

TEST_P(KillTest, EveryAnsweredEventSurvivesKillNine) {
  Start();
  const std::set<std::string> answered = AnsweredUntilStopped(*collector_, SIGKILL, 1000);
  Start();
  const std::set<std::string> stored = StoredOnceForwarded(adminPort(), answered);
  for (const std::string& csid : answered) ASSERT_EQ(stored.count(csid), 1u) << "answered but lost: " << csid;
}

TEST_P(KillTest, SigtermFinishesTheRequestsInFlight) {
  Start();
  const std::set<std::string> answered = AnsweredUntilStopped(*collector_, SIGTERM, 500);
  Start();
  const std::set<std::string> stored = StoredOnceForwarded(adminPort(), answered);
  for (const std::string& csid : answered) ASSERT_EQ(stored.count(csid), 1u) << "answered but lost: " << csid;
}

QORA_BOTH_DATABASES(FireAndForgetTest);
QORA_BOTH_DATABASES(KillTest);

}  // namespace
}  // namespace qora::collector::test
