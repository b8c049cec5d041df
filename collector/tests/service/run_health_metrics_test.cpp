// /metrics carries run health by release, read from the stored totals: the newest releases each with
// its own rate, the rest folded into "older", so that the page stays bounded however many ship.
#include <httplib.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "common/protocol/monitor_contract.h"
#include "service/service_test.h"

namespace qora::collector::test {
namespace {

class RunHealthMetricsTest : public ServiceTest {
 protected:
  // Four runs of `release`, the first of them crashed when `oneCrash`.
  void FeedRelease(httplib::Client& client, int release, bool oneCrash) {
    for (int run = 0; run < 4; ++run) {
      const std::string csid = std::to_string(release * 10 + run + 1);
      const std::string version = release == 0 ? "" : "3.1.0." + std::to_string(release);
      const std::string outcome = oneCrash && run == 0 ? "monitor_caught_crash" : "monitor_clean";
      for (const std::string& event : {std::string("monitor_start"), outcome}) {
        const auto answer = client.Get(std::string(qora::kMonitorPath) + "?cid=7&csid=" + csid + "&event=" + event +
                                       "&extra=" + version);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 204);
      }
      ++finished_;
    }
  }

  // The page once every run fed so far is in the database (bounded: the forwarder runs on its own).
  std::string SettledPage() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const std::string page = GetText(adminPort(), "/metrics");
      if (Sample(page, "qora_finished_runs") == finished_) return page;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "runs not stored in time:\n" << page;
        return page;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The value of the sample whose name and labels are exactly `series`.
  static std::optional<double> Sample(const std::string& page, const std::string& series) {
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
      if (line.size() > series.size() && line.compare(0, series.size(), series) == 0 && line[series.size()] == ' ') {
        return std::stod(line.substr(series.size() + 1));
      }
    }
    return std::nullopt;
  }

  // The lines and bytes of the per-release samples.
  static std::pair<size_t, size_t> ReleaseLines(const std::string& page) {
    std::pair<size_t, size_t> count{0, 0};
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, 13, "qora_release_") != 0) continue;
      ++count.first;
      count.second += line.size() + 1;
    }
    return count;
  }

  int64_t finished_ = 0;
};

TEST_P(RunHealthMetricsTest, EachOfTheNewestReleasesHasItsRateAndOlderOnesAreFolded) {
  Start();
  httplib::Client client("127.0.0.1", port());
  // Releases 1 to 20, the odd ones with one crash in four runs, and runs that named no release.
  for (int release = 1; release <= 20; ++release) FeedRelease(client, release, release % 2 == 1);
  FeedRelease(client, 0, true);
  const std::string twenty = SettledPage();
  std::cout << "/metrics with 20 releases: " << twenty.size() << " bytes" << std::endl;
  EXPECT_EQ(Sample(twenty, "qora_release_crash_free_rate{release=\"3.1.0.20\"}"), 1.0);
  EXPECT_EQ(Sample(twenty, "qora_release_crash_free_rate{release=\"3.1.0.1\"}"), 0.75);
  EXPECT_EQ(Sample(twenty, "qora_release_finished_runs{release=\"3.1.0.1\"}"), 4);
  EXPECT_EQ(Sample(twenty, "qora_release_runs{release=\"3.1.0.1\",outcome=\"monitor_caught_crash\"}"), 1);
  EXPECT_EQ(Sample(twenty, "qora_release_crash_free_rate{release=\"none\"}"), 0.75);
  EXPECT_EQ(Sample(twenty, "qora_release_crash_free_rate{release=\"older\"}"), std::nullopt);
  EXPECT_EQ(Sample(twenty, "qora_runs{outcome=\"monitor_caught_crash\"}"), 11);
  EXPECT_NEAR(*Sample(twenty, "qora_crash_free_rate"), 73.0 / 84.0, 1e-6);

  // Twenty-five newer releases push the first twenty-five out: they count under "older", and the page
  // keeps its lines.
  for (int release = 21; release <= 45; ++release) FeedRelease(client, release, release % 2 == 1);
  const std::string more = SettledPage();
  // "older": its runs with two outcomes, open and never_got_session, its finished runs and its rate.
  EXPECT_EQ(ReleaseLines(more).first, ReleaseLines(twenty).first + 6) << "only the lines of \"older\" are new";
  EXPECT_LT(ReleaseLines(more).second, ReleaseLines(twenty).second + 6 * 80);
  EXPECT_EQ(Sample(more, "qora_release_crash_free_rate{release=\"3.1.0.45\"}"), 0.75);
  EXPECT_EQ(Sample(more, "qora_release_crash_free_rate{release=\"3.1.0.26\"}"), 1.0);
  EXPECT_EQ(Sample(more, "qora_release_crash_free_rate{release=\"3.1.0.25\"}"), std::nullopt);
  // Releases 1 to 25: 100 runs, 13 of them crashed.
  EXPECT_EQ(Sample(more, "qora_release_finished_runs{release=\"older\"}"), 100);
  EXPECT_EQ(Sample(more, "qora_release_crash_free_rate{release=\"older\"}"), 0.87);
}

QORA_BOTH_DATABASES(RunHealthMetricsTest);

}  // namespace
}  // namespace qora::collector::test
