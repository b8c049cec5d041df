#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "alerts/alert_body.h"
#include "alerts/alert_dedupe.h"
#include "alerts/crash_free_judgment.h"

namespace qora::collector {
namespace {

constexpr int64_t kWindowMs = 3'600'000;

TEST(AlertDedupe, EachSubjectAlertsOncePerWindowForEachKind) {
  AlertDedupe dedupe(kWindowMs, 100);
  EXPECT_TRUE(dedupe.ShouldAlert(AlertKind::NewGroup, "g1", 0));
  EXPECT_FALSE(dedupe.ShouldAlert(AlertKind::NewGroup, "g1", 1));
  // A new group that regresses soon after still sends its regression alert, once.
  EXPECT_TRUE(dedupe.ShouldAlert(AlertKind::Regression, "g1", 2));
  EXPECT_FALSE(dedupe.ShouldAlert(AlertKind::Regression, "g1", 3));
  EXPECT_TRUE(dedupe.ShouldAlert(AlertKind::NewGroup, "g2", 4));
  EXPECT_TRUE(dedupe.ShouldAlert(AlertKind::CrashFreeBelow, "3.1.0.5", 5));
  EXPECT_FALSE(dedupe.ShouldAlert(AlertKind::CrashFreeBelow, "3.1.0.5", kWindowMs + 4));
  EXPECT_TRUE(dedupe.ShouldAlert(AlertKind::CrashFreeBelow, "3.1.0.5", kWindowMs + 5));
  EXPECT_FALSE(dedupe.ShouldAlert(AlertKind::CrashFreeBelow, "3.1.0.5", kWindowMs + 6));
}

TEST(AlertDedupe, AFloodOfSubjectsNeitherGrowsTheTableNorSilencesANewOne) {
  AlertDedupe dedupe(kWindowMs, 3);
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(dedupe.ShouldAlert(AlertKind::NewGroup, "flood" + std::to_string(i), i));
    EXPECT_LE(dedupe.size(), 3u);
  }
  EXPECT_TRUE(dedupe.ShouldAlert(AlertKind::Regression, "real", 1000));
  EXPECT_FALSE(dedupe.ShouldAlert(AlertKind::Regression, "real", 1001));
  // Passed windows are forgotten before anything live is.
  AlertDedupe aging(10, 2);
  EXPECT_TRUE(aging.ShouldAlert(AlertKind::NewGroup, "old", 0));
  EXPECT_TRUE(aging.ShouldAlert(AlertKind::NewGroup, "live", 15));
  EXPECT_TRUE(aging.ShouldAlert(AlertKind::NewGroup, "new", 16));
  EXPECT_FALSE(aging.ShouldAlert(AlertKind::NewGroup, "live", 17));
}

TEST(CrashFreeJudgment, JudgesOnlyOverEnoughRuns) {
  const CrashFreeThreshold threshold{0.99, 200};
  struct Row {
    int64_t clean;
    int64_t runs;
    CrashFreeVerdict verdict;
  };
  const std::vector<Row> rows = {
      {0, 0, CrashFreeVerdict::TooFewRuns},   {1, 3, CrashFreeVerdict::TooFewRuns},
      {190, 199, CrashFreeVerdict::TooFewRuns}, {198, 200, CrashFreeVerdict::Healthy},
      {197, 200, CrashFreeVerdict::Below},    {990, 1000, CrashFreeVerdict::Healthy},
      {989, 1000, CrashFreeVerdict::Below},   {5000, 1000, CrashFreeVerdict::Healthy},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(JudgeCrashFree(row.clean, row.runs, threshold).verdict, row.verdict) << row.clean << "/" << row.runs;
  }
  EXPECT_DOUBLE_EQ(*JudgeCrashFree(197, 200, threshold).rate, 0.985);
  EXPECT_FALSE(JudgeCrashFree(0, 0, threshold).rate);
  EXPECT_TRUE(IsUsableThreshold(threshold));
  EXPECT_FALSE(IsUsableThreshold({1.5, 200}));
  EXPECT_FALSE(IsUsableThreshold({-0.1, 200}));
  EXPECT_FALSE(IsUsableThreshold({0.99, 0}));
  EXPECT_FALSE(IsUsableThreshold({std::nan(""), 200}));
}

TEST(AlertBody, CarriesAChatLineAndTheFieldsBesideIt) {
  AlertFacts regression;
  regression.kind = AlertKind::Regression;
  regression.groupId = "0123456789abcdef";
  regression.function = "QORAClient.exe!Render+0x1a";
  regression.release = "3.2.0.1";
  regression.resolvedIn = "3.1.0.5";
  regression.dumps = 12;
  const auto body = nlohmann::json::parse(RenderAlertBody(regression, "https://qora-admin.example:8081/"));
  EXPECT_EQ(body["kind"], "regression");
  EXPECT_EQ(body["group_id"], "0123456789abcdef");
  EXPECT_EQ(body["function"], "QORAClient.exe!Render+0x1a");
  EXPECT_EQ(body["release"], "3.2.0.1");
  EXPECT_EQ(body["resolved_in"], "3.1.0.5");
  EXPECT_EQ(body["dumps"], 12);
  EXPECT_EQ(body["link"], "https://qora-admin.example:8081/crashes/0123456789abcdef");
  EXPECT_EQ(body["text"],
            "Regressed in 3.2.0.1: QORAClient.exe!Render+0x1a was resolved in 3.1.0.5 (12 dumps) "
            "https://qora-admin.example:8081/crashes/0123456789abcdef");

  AlertFacts rate;
  rate.kind = AlertKind::CrashFreeBelow;
  rate.release = "3.2.0.1";
  rate.runs = 400;
  rate.crashedRuns = 10;
  rate.crashFreeRate = 0.975;
  rate.threshold = 0.99;
  rate.windowSeconds = 3600;
  const auto rateBody = nlohmann::json::parse(RenderAlertBody(rate, ""));
  EXPECT_EQ(rateBody["kind"], "crash_free_below");
  EXPECT_EQ(rateBody["runs"], 400);
  EXPECT_EQ(rateBody["crashed_runs"], 10);
  EXPECT_DOUBLE_EQ(rateBody["crash_free_rate"].get<double>(), 0.975);
  EXPECT_FALSE(rateBody.contains("link"));
  EXPECT_FALSE(rateBody.contains("group_id"));
  EXPECT_EQ(rateBody["text"],
            "Crash-free rate of release 3.2.0.1 is 97.50%, below 99.00%: 10 of 400 runs crashed in the last 60 min");
}

TEST(AlertBody, DumpTextCannotPageAChannelOrBreakTheJson) {
  AlertFacts facts;
  facts.kind = AlertKind::NewGroup;
  facts.groupId = "00000000000000aa";
  facts.function = "<!channel> @here &amp;\n\"x\"\xff" + std::string(500, 'a');
  facts.dumps = 1;
  const auto body = nlohmann::json::parse(RenderAlertBody(facts, ""));
  const std::string text = body["text"];
  for (const char* markup : {"<", ">", "&", "@", "\n"}) EXPECT_EQ(text.find(markup), std::string::npos) << markup;
  EXPECT_LT(text.size(), kLongestQuotedText + 100);
  // The structured field keeps the exact text, but for the byte that is not UTF-8.
  EXPECT_EQ(body["function"].get<std::string>().substr(0, 28), "<!channel> @here &amp;\n\"x\"\xef\xbf");
}

}  // namespace
}  // namespace qora::collector
