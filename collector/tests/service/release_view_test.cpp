// Release to release through the real collector, on both databases: monitor events and dumps of
// several releases (3.1.0.10 fed before 3.1.0.9, and after it by version), a group resolved and
// reopened by a newer release, and a release with too few runs; /api/releases and the dashboard show
// each release beside the one before it.
#include <httplib.h>

#include <chrono>
#include <thread>

#include "common/protocol/monitor_contract.h"
#include "service/service_test.h"
#include "support/crash_requests.h"

namespace qora::collector::test {
namespace release_view_test {
namespace {

using nlohmann::json;

class ReleaseViewTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    char folder[] = "/tmp/qora-release-view-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    Start({"--dump-dir", folder_, "--uploads-per-minute", "1000", "--alert-min-runs", "10"});
  }
  void TearDown() override {
    collector_.reset();
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }

  // `clean` clean runs and `crashed` crashed ones of the release, each one final event.
  void FeedRuns(const std::string& release, int clean, int crashed) {
    httplib::Client client("127.0.0.1", port());
    for (int run = 0; run < clean + crashed; ++run) {
      const std::string event = run < crashed ? "monitor_caught_crash" : "monitor_clean";
      const auto answer = client.Get(std::string(qora::kMonitorPath) + "?cid=9&csid=" + std::to_string(++runs_) +
                                     "&event=" + event + "&extra=" + release);
      ASSERT_TRUE(answer);
      ASSERT_EQ(answer->status, 204);
    }
  }

  // The group's id, from the upload that made it.
  std::string Upload(int group, const std::string& version) {
    const std::string upload = GroupCrashUpload(group, UploadFields{"1234", "5678", "QORAClient", version});
    EXPECT_EQ(StatusOf(SendRaw(port(), upload, Ending::ReadAnswer)), 200) << group;
    const json groups = GetJson(adminPort(), "/api/crashes?limit=1000");
    for (const json& found : groups["groups"]) {
      if (found["dumps"].get<int>() > 0 && ids_.count(found["signature_id"]) == 0) {
        ids_[found["signature_id"]] = group;
      }
    }
    for (const auto& [id, number] : ids_) {
      if (number == group) return id;
    }
    ADD_FAILURE() << "no group for upload " << group;
    return "";
  }

  void Resolve(const std::string& id, const std::string& release) {
    const std::string answer =
        PostGroupState(adminPort(), id, R"({"state": "resolved", "release": ")" + release + "\"}");
    ASSERT_EQ(StatusOf(answer), 200) << answer;
  }

  // /api/releases once every run fed is stored (bounded: the forwarder runs on its own).
  json Releases() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const json view = GetJson(adminPort(), "/api/releases");
      int64_t stored = view["no_release"].is_null() ? 0 : view["no_release"]["runs"].get<int64_t>();
      for (const json& release : view["releases"]) stored += release["runs"].get<int64_t>();
      if (stored == runs_ || std::chrono::steady_clock::now() > deadline) {
        EXPECT_EQ(stored, runs_) << "runs not stored in time";
        return view;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static std::vector<std::string> Ids(const json& list) {
    std::vector<std::string> ids;
    for (const json& group : list["groups"]) ids.push_back(group["signature_id"]);
    EXPECT_EQ(list["count"].get<size_t>(), ids.size());
    return ids;
  }

  std::string folder_;
  int64_t runs_ = 0;
  std::map<std::string, int> ids_;
};

TEST_P(ReleaseViewTest, EachReleaseStandsBesideTheOneBeforeItByVersion) {
  // 3.1.0.10 is fed first, 3.1.0.9 after it: the order of versions, not of arrival, pairs them.
  FeedRuns("3.1.0.10", 19, 1);  // 95%
  const std::string a = Upload(1, "3.1.0.10");  // first seen in 3.1.0.10, then from 3.1.0.8: new in 3.1.0.8
  const std::string b = Upload(2, "3.1.0.10");
  FeedRuns("3.1.0.8", 8, 2);  // 80%, exactly the bound
  Upload(1, "3.1.0.8");
  FeedRuns("3.1.0.9", 12, 0);  // 100%
  const std::string c = Upload(3, "3.1.0.9");
  Resolve(c, "3.1.0.9");
  Upload(3, "3.1.0.9");   // the fix's own release: still resolved
  Upload(3, "3.1.0.10");  // a newer one: regressed in 3.1.0.10
  FeedRuns("3.1.0.11", 3, 0);  // too few runs to judge
  const std::string d = Upload(4, "3.1.0.11");
  FeedRuns("", 2, 0);
  ASSERT_EQ(GetJson(adminPort(), "/api/crashes/" + c)["regressed_in"], "3.1.0.10");

  const json view = Releases();
  EXPECT_EQ(view["min_runs"], 10);
  EXPECT_EQ(view["groups_complete"], true);
  struct Row {
    std::string release;
    int runs;
    json rate;
    json previous;
    json change;
    std::vector<std::string> introduced;
    std::vector<std::string> regressed;
  };
  const std::vector<Row> expected = {
      {"3.1.0.11", 3, nullptr, "3.1.0.10", nullptr, {d}, {}},
      {"3.1.0.10", 20, 0.95, "3.1.0.9", -0.05, {b}, {c}},
      {"3.1.0.9", 12, 1.0, "3.1.0.8", 0.2, {c}, {}},
      {"3.1.0.8", 10, 0.8, nullptr, nullptr, {a}, {}},
  };
  ASSERT_EQ(view["releases"].size(), expected.size()) << view.dump(2);
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& row = view["releases"][i];
    const Row& want = expected[i];
    EXPECT_EQ(row["release"], want.release);
    EXPECT_EQ(row["runs"], want.runs) << want.release;
    EXPECT_EQ(row["judged"], !want.rate.is_null()) << want.release;
    if (want.rate.is_null()) {
      EXPECT_TRUE(row["crash_free_rate"].is_null()) << want.release;
    } else {
      EXPECT_NEAR(row["crash_free_rate"].get<double>(), want.rate.get<double>(), 1e-9) << want.release;
    }
    EXPECT_EQ(row["previous"].is_null() ? json(nullptr) : row["previous"]["release"], want.previous) << want.release;
    if (want.change.is_null()) {
      EXPECT_TRUE(row["change"].is_null()) << want.release;
    } else {
      EXPECT_NEAR(row["change"].get<double>(), want.change.get<double>(), 1e-9) << want.release;
    }
    EXPECT_EQ(Ids(row["new_groups"]), want.introduced) << want.release;
    EXPECT_EQ(Ids(row["regressed_groups"]), want.regressed) << want.release;
  }
  EXPECT_EQ(view["releases"][1]["regressed_groups"]["groups"][0]["link"], "/crashes/" + c);
  EXPECT_EQ(view["releases"][1]["regressed_groups"]["groups"][0]["dumps"], 1);
  EXPECT_EQ(view["no_release"]["runs"], 2);
  EXPECT_TRUE(view["older"].is_null());

  // The dashboard's table says the same, in version order, and links the groups to their pages.
  const std::string page = GetText(adminPort(), "/");
  std::vector<size_t> rows;
  for (const Row& want : expected) rows.push_back(page.find("<tr data-release=\"" + want.release + "\">"));
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_NE(rows[i], std::string::npos) << expected[i].release;
    if (i > 0) {
      EXPECT_LT(rows[i - 1], rows[i]) << expected[i].release;
    }
  }
  const auto row = [&page](const std::string& release) {
    const size_t start = page.find("<tr data-release=\"" + release + "\">");
    return page.substr(start, page.find("</tr>", start) - start);
  };
  EXPECT_NE(row("3.1.0.11").find("<td class=\"rate too-few\">too few runs to judge (3 of 10 with an outcome)</td>"),
            std::string::npos)
      << row("3.1.0.11");
  EXPECT_NE(row("3.1.0.10").find("<td class=\"rate\">95.00%</td><td class=\"change\">-5.00 points</td>"
                                 "<td class=\"previous\">3.1.0.9 (100.00%)</td>"),
            std::string::npos)
      << row("3.1.0.10");
  EXPECT_NE(row("3.1.0.10").find("<td class=\"new-groups\"><span class=\"count\">1</span>: <a class=\"group\" "
                                 "href=\"/crashes/" + b + "\">"),
            std::string::npos)
      << row("3.1.0.10");
  EXPECT_NE(row("3.1.0.10").find("<td class=\"regressed-groups\"><span class=\"count\">1</span>: <a class=\"group\" "
                                 "href=\"/crashes/" + c + "\">"),
            std::string::npos)
      << row("3.1.0.10");
  EXPECT_NE(row("3.1.0.9").find("<td class=\"change\">+20.00 points</td>"), std::string::npos) << row("3.1.0.9");
  EXPECT_NE(row("3.1.0.8").find("<td class=\"change\">none before it</td>"), std::string::npos) << row("3.1.0.8");
}

QORA_BOTH_DATABASES(ReleaseViewTest);

}  // namespace
}  // namespace release_view_test
}  // namespace qora::collector::test
