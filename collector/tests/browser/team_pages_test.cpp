// The pages a team works through, in Debian's headless Chromium driven as a person would: the
// dashboard's release-to-release table as the browser renders it, and the crashes page's states,
// changed with the mouse and the keyboard through the page's own same-origin POST.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "common/protocol/monitor_contract.h"
#include "devtools_browser.h"
#include "support/collector_process.h"
#include "support/crash_requests.h"
#include "support/raw_client.h"

namespace qora::collector::test {
namespace team_pages_test {
namespace {

using nlohmann::json;

class TeamPagesTest : public ::testing::Test {
 protected:
  TeamPagesTest()
      : database_(ScratchDatabase::Kind::Sqlite),
        collector_(database_.url(), {"--dump-dir", database_.journal() + "-dumps", "--uploads-per-minute", "1000",
                                     "--alert-min-runs", "3"}) {}
  std::string Admin() const { return "http://127.0.0.1:" + std::to_string(collector_.adminPort()); }

  void FeedRuns(const std::string& release, int clean, int crashed) {
    for (int run = 0; run < clean + crashed; ++run) {
      const std::string event = run < crashed ? "monitor_caught_crash" : "monitor_clean";
      const std::string request = "GET " + std::string(qora::kMonitorPath) + "?cid=9&csid=" + std::to_string(++runs_) +
                                  "&event=" + event + "&extra=" + release + " HTTP/1.0\r\n\r\n";
      ASSERT_EQ(StatusOf(SendRaw(collector_.port(), request, Ending::ReadAnswer)), 204);
    }
  }

  // The group's id, from the upload that made it (or an earlier one of the same group).
  std::string Upload(int group, const std::string& version) {
    const std::string upload = GroupCrashUpload(group, UploadFields{"1", "2", "QORAClient", version});
    EXPECT_EQ(StatusOf(SendRaw(collector_.port(), upload, Ending::ReadAnswer)), 200);
    const json groups = GetJson(collector_.adminPort(), "/api/crashes?limit=1000");
    for (const json& found : groups["groups"]) {
      if (groupOf_.count(found["signature_id"]) == 0) groupOf_[found["signature_id"]] = group;
      signatures_[found["signature_id"]] = found["signature"];
    }
    for (const auto& [id, number] : groupOf_) {
      if (number == group) return id;
    }
    ADD_FAILURE() << "no group for upload " << group;
    return "";
  }

  // A state change as another tool would send it through the API.
  void SetState(const std::string& id, const std::string& body) {
    const std::string answer = PostGroupState(collector_.adminPort(), id, body);
    ASSERT_EQ(StatusOf(answer), 200) << answer;
  }

  // Waits (bounded) until every run fed is stored, so that the pages show them all.
  void WaitForRuns() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (GetJson(collector_.adminPort(), "/api/summary")["runs"].get<int64_t>() != runs_) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "runs not stored in time";
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // The rows of a table as the browser renders them: each row's cells' text.
  static std::vector<std::vector<std::string>> Rows(DevtoolsBrowser& browser, const std::string& rowSelector) {
    const json rows = browser.Evaluate("Array.from(document.querySelectorAll(" + json(rowSelector).dump() +
                                       ")).map(row => Array.from(row.cells).map(cell => cell.innerText.trim()))");
    return rows.get<std::vector<std::vector<std::string>>>();
  }

  // The groups the crashes page lists, by the ids in their links.
  static std::vector<std::string> ListedGroups(DevtoolsBrowser& browser) {
    return browser
        .Evaluate("Array.from(document.querySelectorAll('#crash-groups td:first-child a'))"
                  ".map(link => link.getAttribute('href').slice('/crashes/'.length))")
        .get<std::vector<std::string>>();
  }

  static std::string StateShown(DevtoolsBrowser& browser) {
    return browser.Evaluate("document.querySelector('#crash-group td.state').firstChild.textContent.trim()");
  }

  ScratchDatabase database_;
  CollectorProcess collector_;
  int64_t runs_ = 0;
  std::map<std::string, int> groupOf_;
  std::map<std::string, std::string> signatures_;
};

TEST_F(TeamPagesTest, TheDashboardShowsEachReleaseBesideTheOneBeforeIt) {
  FeedRuns("3.1.0.10", 4, 0);  // fed first, yet after 3.1.0.9 by version
  const std::string fresh = Upload(1, "3.1.0.10");
  FeedRuns("3.1.0.9", 3, 1);
  const std::string regressed = Upload(2, "3.1.0.9");
  SetState(regressed, R"({"state": "resolved", "release": "3.1.0.9"})");
  Upload(2, "3.1.0.10");
  FeedRuns("3.1.0.11", 1, 0);
  WaitForRuns();

  DevtoolsBrowser browser;
  browser.Open(Admin() + "/");
  const auto named = [this](const std::string& id) { return "1: " + signatures_.at(id) + " (1 dump)"; };
  const std::vector<std::vector<std::string>> expected = {
      {"3.1.0.11", "1", "1", "too few runs to judge (1 of 3 with an outcome)", "not judged", "3.1.0.10 (100.00%)",
       "none", "none"},
      {"3.1.0.10", "4", "4", "100.00%", "+25.00 points", "3.1.0.9 (75.00%)", named(fresh), named(regressed)},
      {"3.1.0.9", "4", "4", "75.00%", "none before it", "", named(regressed), "none"},
  };
  EXPECT_EQ(Rows(browser, "#releases tr[data-release]"), expected);
  EXPECT_EQ(browser.Evaluate("document.querySelectorAll('script').length"), 0) << "the dashboard has no script";

  // The regressed group's link leads to its page, which says where it regressed.
  browser.Click("tr[data-release='3.1.0.10'] td.regressed-groups a");
  ASSERT_TRUE(browser.WaitUntil("location.pathname === '/crashes/" + regressed + "' && document.readyState === 'complete'"));
  EXPECT_EQ(StateShown(browser), "unresolved (regressed in 3.1.0.10)");
}

TEST_F(TeamPagesTest, TheCrashesPageListsByStateAndItsButtonsChangeAGroupsState) {
  const std::string open = Upload(1, "3.1.0.4");
  const std::string resolved = Upload(2, "3.1.0.4");
  const std::string ignored = Upload(3, "3.1.0.4");
  SetState(resolved, R"({"state": "resolved", "release": "3.1.0.4"})");
  SetState(ignored, R"({"state": "ignored"})");

  DevtoolsBrowser browser;
  // Unresolved groups by default; the filter's links show the others.
  browser.Open(Admin() + "/crashes");
  EXPECT_EQ(ListedGroups(browser), std::vector<std::string>{open});
  EXPECT_EQ(browser.Evaluate("document.querySelector('#state-filter strong').textContent"), "unresolved");
  struct Filter {
    std::string state;
    std::string group;
    std::string shown;
  };
  for (const Filter& filter : std::vector<Filter>{{"resolved", resolved, "resolved in 3.1.0.4"}, {"ignored", ignored, "ignored"}}) {
    browser.Click("#state-filter a[href='/crashes?state=" + filter.state + "']");
    ASSERT_TRUE(browser.WaitUntil("location.search === '?state=" + filter.state +
                                  "' && document.readyState === 'complete'"))
        << filter.state;
    EXPECT_EQ(ListedGroups(browser), std::vector<std::string>{filter.group}) << filter.state;
    EXPECT_EQ(browser.Evaluate("document.querySelector('#crash-groups td.state').textContent"), filter.shown);
  }

  // On the group's page: the release typed into its field, then Resolve; Reopen; Ignore. Each click
  // posts from the page itself, which then shows the new state and the history row.
  browser.Open(Admin() + "/crashes/" + open);
  EXPECT_EQ(StateShown(browser), "unresolved");
  EXPECT_EQ(Rows(browser, "#state-history tr:not(:first-child)").size(), 0u);
  browser.Click("#release-" + open);
  browser.Type("3.1.0.5");
  browser.Click("#crash-group button.resolve");
  struct Step {
    std::string button;  // empty: the Resolve above
    std::string state;
    std::vector<std::string> history;  // the newest row, without its time
  };
  const std::vector<Step> steps = {
      {"", "resolved in 3.1.0.5", {"unresolved", "resolved", "3.1.0.5", "person"}},
      {"reopen", "unresolved", {"resolved", "unresolved", "", "person"}},
      {"ignore", "ignored", {"unresolved", "ignored", "", "person"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (!step.button.empty()) browser.Click("#crash-group button." + step.button);
    ASSERT_TRUE(browser.WaitUntil("document.querySelector('#crash-group td.state').firstChild.textContent.trim() === " +
                                  json(step.state).dump()))
        << step.state << "; the page shows " << StateShown(browser);
    const std::vector<std::vector<std::string>> history = Rows(browser, "#state-history tr:not(:first-child)");
    ASSERT_EQ(history.size(), i + 1) << step.state;
    EXPECT_EQ(std::vector<std::string>(history[0].begin() + 1, history[0].end()), step.history) << step.state;
    EXPECT_EQ(browser.Evaluate("document.getElementById('state-error').textContent"), "") << step.state;
  }
  const json group = GetJson(collector_.adminPort(), "/api/crashes/" + open);
  EXPECT_EQ(group["state"], "ignored");
  ASSERT_EQ(group["history"].size(), 3u);
  EXPECT_EQ(group["history"][2]["release"], "3.1.0.5");
  // The two changes this test sent itself, and the page's three, all through the one endpoint.
  EXPECT_EQ(Metric(collector_.adminPort(), "qora_collector_requests_total{surface=\"admin\",path=\"/api/crashes/*/state\","
                                           "status=\"200\"}"),
            5);

  browser.Open(Admin() + "/crashes");
  EXPECT_EQ(ListedGroups(browser), std::vector<std::string>{});
  browser.Open(Admin() + "/crashes?state=ignored");
  std::vector<std::string> nowIgnored = ListedGroups(browser);
  std::sort(nowIgnored.begin(), nowIgnored.end());
  std::vector<std::string> expectedIgnored = {open, ignored};
  std::sort(expectedIgnored.begin(), expectedIgnored.end());
  EXPECT_EQ(nowIgnored, expectedIgnored);
}

}  // namespace
}  // namespace team_pages_test
}  // namespace qora::collector::test
