// Each release beside the one before it: which release that is, when a rate is judged, the change,
// and the bound on the releases shown.
#include <gtest/gtest.h>

#include "web/release_comparison.h"

namespace qora::collector {
namespace release_comparison_test {
namespace {

HealthSummary Runs(int64_t clean, int64_t crashed, int64_t open = 0) {
  HealthSummary health;
  health.runs = clean + crashed + open;
  health.open = open;
  if (clean > 0) health.outcomes["monitor_clean"] = clean;
  if (crashed > 0) health.outcomes["monitor_caught_crash"] = crashed;
  return health;
}

TEST(ReleaseComparisonTest, EachReleaseIsJudgedBesideTheOneBeforeItByVersion) {
  // As HealthByRelease gives them: newest version first (3.1.0.10 after 3.1.0.9), then the runs
  // that named no release.
  const std::vector<ReleaseHealth> byRelease = {
      {"3.1.0.11", Runs(5, 0, 40)},  // many runs, few finished: not judged
      {"3.1.0.10", Runs(190, 10)},   // 95%
      {"3.1.0.9", Runs(200, 0)},     // 100%
      {"3.1.0.8", Runs(9, 1)},       // too few
      {"3.1.0.7", Runs(150, 50)},    // 75%, the oldest
      {"", Runs(300, 0)},
  };
  ReleaseGroupsRead groups;
  groups.byRelease["3.1.0.10"].introduced.count = 3;
  const ReleaseComparison comparison = CompareReleases(byRelease, groups, 200);
  EXPECT_EQ(comparison.minRuns, 200);
  struct Row {
    std::string release;
    int64_t runs;
    bool judged;
    std::optional<double> rate;
    std::optional<std::string> previous;
    std::optional<double> change;
  };
  const std::vector<Row> expected = {
      {"3.1.0.11", 45, false, std::nullopt, "3.1.0.10", std::nullopt},
      {"3.1.0.10", 200, true, 0.95, "3.1.0.9", -0.05},
      {"3.1.0.9", 200, true, 1.0, "3.1.0.8", std::nullopt},  // the one before it has too few runs
      {"3.1.0.8", 10, false, std::nullopt, "3.1.0.7", std::nullopt},
      {"3.1.0.7", 200, true, 0.75, std::nullopt, std::nullopt},
  };
  ASSERT_EQ(comparison.releases.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const ComparedRelease& release = comparison.releases[i];
    EXPECT_EQ(release.release, expected[i].release);
    EXPECT_EQ(release.rate.runs, expected[i].runs) << release.release;
    EXPECT_EQ(release.rate.judged, expected[i].judged) << release.release;
    EXPECT_EQ(release.rate.crashFreeRate.has_value(), expected[i].rate.has_value()) << release.release;
    if (expected[i].rate) {
      EXPECT_DOUBLE_EQ(*release.rate.crashFreeRate, *expected[i].rate) << release.release;
    }
    EXPECT_EQ(release.previous, expected[i].previous) << release.release;
    EXPECT_EQ(release.change.has_value(), expected[i].change.has_value()) << release.release;
    if (expected[i].change) {
      EXPECT_NEAR(*release.change, *expected[i].change, 1e-12) << release.release;
    }
  }
  EXPECT_EQ(comparison.releases[0].rate.finishedRuns, 5);
  EXPECT_EQ(comparison.releases[1].groups.introduced.count, 3);
  EXPECT_FALSE(comparison.older);
  ASSERT_TRUE(comparison.unnamed);
  EXPECT_EQ(comparison.unnamed->runs, 300);
}

// The bound is the runs with an outcome, reached exactly.
TEST(ReleaseComparisonTest, ARateIsJudgedFromTheBoundOn) {
  struct Case {
    int64_t clean, crashed, open, minRuns;
    bool judged;
  };
  for (const Case& c : std::vector<Case>{{199, 0, 50, 200, false}, {199, 1, 0, 200, true}, {0, 1, 0, 1, true},
                                         {0, 0, 5, 1, false}}) {
    const ReleaseRate rate = RateOf(Runs(c.clean, c.crashed, c.open), c.minRuns);
    EXPECT_EQ(rate.judged, c.judged) << c.clean << "+" << c.crashed << " of " << c.minRuns;
    EXPECT_EQ(rate.crashFreeRate.has_value(), c.judged);
  }
}

// Only the newest releases are shown; the one after the last shown is still its "before", and the
// rest, with the store's own fold of the oldest, are summed.
TEST(ReleaseComparisonTest, TheNewestReleasesAreShownAndTheOlderOnesSummed) {
  std::vector<ReleaseHealth> byRelease;
  for (int minor = 30; minor >= 1; --minor) byRelease.push_back({"4." + std::to_string(minor), Runs(9, 1)});
  byRelease.push_back({std::string(kOlderReleases), Runs(100, 0)});
  const ReleaseComparison comparison = CompareReleases(byRelease, {}, 5);
  ASSERT_EQ(comparison.releases.size(), kMostComparedReleases);
  EXPECT_EQ(comparison.releases.front().release, "4.30");
  EXPECT_EQ(comparison.releases.back().release, "4.11");
  EXPECT_EQ(comparison.releases.back().previous, "4.10");
  EXPECT_NEAR(*comparison.releases.back().change, 0.0, 1e-12);
  ASSERT_TRUE(comparison.older);
  EXPECT_EQ(comparison.older->runs, 10 * 10 + 100);
  EXPECT_DOUBLE_EQ(*comparison.older->crashFreeRate, 190.0 / 200.0);
  EXPECT_FALSE(comparison.unnamed);
  EXPECT_EQ(ComparedReleaseNames(byRelease).size(), kMostComparedReleases);
}

}  // namespace
}  // namespace release_comparison_test
}  // namespace qora::collector
