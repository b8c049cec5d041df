// Debian's headless Chromium loads the dashboard and the repair page from the real service, and a page
// of another site tries to change a crash group's state through the admin listener.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "minidump_builder.h"

#include "support/collector_process.h"
#include "support/crash_requests.h"
#include "support/raw_client.h"

namespace qora::collector::test {
namespace {

// What the browser made of the page once it had loaded it. The address goes to the browser as one
// argument, byte for byte, as the shell hands it over on the user's machine.
// `scriptTimeMs` lets the page's scripts and the requests they start run for that much virtual time.
std::string DumpDom(const std::string& url, int scriptTimeMs = 0) {
  char profile[] = "/tmp/qora-chromium-XXXXXX";
  if (mkdtemp(profile) == nullptr) throw std::runtime_error("mkdtemp");
  std::vector<std::string> arguments = {"chromium", "--no-sandbox", "--headless", "--disable-gpu", "--no-first-run",
                                        "--disable-background-networking", "--disable-component-update",
                                        "--disable-sync", std::string("--user-data-dir=") + profile, "--dump-dom", url};
  if (scriptTimeMs > 0) arguments.insert(arguments.end() - 2, "--virtual-time-budget=" + std::to_string(scriptTimeMs));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int output[2];
  if (pipe(output) != 0) throw std::runtime_error("pipe");
  const pid_t browser = fork();
  if (browser == 0) {
    dup2(output[1], STDOUT_FILENO);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDERR_FILENO);
    close(output[0]);
    close(output[1]);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  std::string dom;
  std::array<char, 4096> block;
  ssize_t got;
  while ((got = read(output[0], block.data(), block.size())) > 0) dom.append(block.data(), static_cast<size_t>(got));
  close(output[0]);
  int status = 0;
  waitpid(browser, &status, 0);
  std::filesystem::remove_all(profile);
  return dom;
}

std::string CellText(const std::string& dom, const std::string& id) {
  std::smatch match;
  if (!std::regex_search(dom, match, std::regex("<td id=\"" + id + "\">([^<]*)</td>"))) return "(missing)";
  return match[1];
}

// The file names of the repair reports as stored, once the browser's escapes were undone.
std::vector<std::string> StoredFileNames(const std::string& sqlitePath) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(sqlitePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT file_name FROM repair_reports ORDER BY id", -1, &query, nullptr);
  std::vector<std::string> names;
  while (sqlite3_step(query) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
  sqlite3_finalize(query);
  sqlite3_close(db);
  return names;
}

class BrowserTest : public ::testing::Test {
 protected:
  // The dumps go beside the journal, in the scratch folder that goes with the database.
  BrowserTest()
      : database_(ScratchDatabase::Kind::Sqlite),
        collector_(database_.url(), {"--dump-dir", database_.journal() + "-dumps"}) {}
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(collector_.port()); }
  std::string Admin() const { return "http://127.0.0.1:" + std::to_string(collector_.adminPort()); }
  ScratchDatabase database_;
  CollectorProcess collector_;
};

TEST_F(BrowserTest, RepairPageShowsTheAgentsFileNameAsText) {
  // The address exactly as the agent opens it: the name unencoded, backslashes, blanks and all.
  const std::string name = "bin\\sub dir\\a b<script>document.title='owned'</script>.dll";
  const std::string dom = DumpDom(Base() + "/corrupt_install.php?file_name=" + name + "&os_version=6.1&file_length=4096");
  EXPECT_NE(dom.find("<code id=\"file-name\">bin\\sub dir\\a b&lt;script&gt;document.title='owned'&lt;/script&gt;.dll"
                     "</code>"),
            std::string::npos)
      << dom;
  EXPECT_EQ(dom.find("<script"), std::string::npos) << "the name must never become markup";
  EXPECT_EQ(dom.find("owned</title>"), std::string::npos);
  // The browser encodes blanks, '<', '>' and quotes and leaves backslashes; the stored name is the agent's.
  EXPECT_EQ(StoredFileNames(database_.sqlitePath()), std::vector<std::string>{name});

  const std::string dashboard = DumpDom(Admin() + "/");
  EXPECT_NE(dashboard.find("<td class=\"file\">bin\\sub dir\\a b&lt;script&gt;document.title='owned'&lt;/script&gt;.dll"
                           "</td>"),
            std::string::npos);
  EXPECT_EQ(dashboard.find("<script"), std::string::npos);
}

TEST_F(BrowserTest, DashboardShowsWhatTheApiSays) {
  const int port = collector_.port();
  for (const char* csid : {"1", "2", "3"}) SendRaw(port, AgentRequest("52", csid, "monitor_start"), Ending::ReadAnswer);
  SendRaw(port, AgentRequest("52", "1", "monitor_clean"), Ending::ReadAnswer);
  SendRaw(port, AgentRequest("52", "2", "monitor_caught_crash"), Ending::ReadAnswer);
  SendRaw(port, AgentRequest("0", "0", "monitor_never_got_client_session_info"), Ending::ReadAnswer);
  SendRaw(port, "GET /catalog/qora_monitor_submit.php?cid=x HTTP/1.0\r\n\r\n", Ending::ReadAnswer);
  const nlohmann::json summary = GetJson(collector_.adminPort(), "/api/summary");
  ASSERT_EQ(summary["runs"], 4);

  const std::string dom = DumpDom(Admin() + "/");
  EXPECT_EQ(CellText(dom, "runs"), std::to_string(summary["runs"].get<int>()));
  EXPECT_EQ(CellText(dom, "open"), std::to_string(summary["open"].get<int>()));
  EXPECT_EQ(CellText(dom, "never-got-session"), std::to_string(summary["never_got_session"].get<int>()));
  EXPECT_EQ(CellText(dom, "crash-free-rate"), "50.0%");
  EXPECT_DOUBLE_EQ(summary["crash_free_rate"].get<double>(), 0.5);
  EXPECT_EQ(CellText(dom, "rejected-requests"), std::to_string(summary["rejected_requests"].get<int>()));
  for (const auto& [outcome, count] : summary["outcomes"].items()) {
    EXPECT_NE(dom.find("data-outcome=\"" + outcome + "\">" + std::to_string(count.get<int>()) + "<"), std::string::npos)
        << outcome;
  }
  // Both charts are drawn by the server, and there is no script on the page.
  EXPECT_NE(dom.find("aria-label=\"Runs per day by outcome\""), std::string::npos);
  EXPECT_NE(dom.find("aria-label=\"Crash-free rate per day\""), std::string::npos);
  EXPECT_EQ(dom.find("<script"), std::string::npos);
  EXPECT_NE(dom.find("<iframe id=\"latest\""), std::string::npos);

  const std::string latest = DumpDom(Admin() + "/latest");
  EXPECT_NE(latest.find("http-equiv=\"refresh\""), std::string::npos) << "the latest events refresh by themselves";
  EXPECT_NE(latest.find("<td>monitor_never_got_client_session_info</td>"), std::string::npos);
}

// A crash upload as the agent sends it, of a dump the builder makes.
std::string CrashUpload() {
  const std::string dump(qora::test::BuildMinidump(qora::test::TypicalCrash(CpuArchitecture::X86)).view());
  return CrashUploadRequest(CrashForm(dump, UploadFields{"1", "2", "QORAClient", "3.1.0.4"}));
}

// Another site's page, on another port of this machine, tries every way a page can post to the admin
// listener: a form that smuggles JSON in a text/plain body, a no-cors fetch (the types a form can
// send), and a fetch with the JSON type, which needs a CORS preflight the collector never grants.
TEST_F(BrowserTest, APageOfAnotherSiteCannotChangeAGroupsState) {
  ASSERT_EQ(StatusOf(SendRaw(collector_.port(), CrashUpload(), Ending::ReadAnswer)), 200);
  const nlohmann::json groups = GetJson(collector_.adminPort(), "/api/crashes");
  ASSERT_EQ(groups["groups"].size(), 1u);
  const std::string id = groups["groups"][0]["signature_id"];
  const std::string target = Admin() + "/api/crashes/" + id + "/state";

  const std::string page =
      "<!DOCTYPE html><html><head><title>start;</title></head><body>\n"
      "<iframe name=\"sink\"></iframe>\n"
      "<form id=\"form\" method=\"POST\" enctype=\"text/plain\" target=\"sink\" action=\"" + target + "\">"
      "<input name='{\"state\":\"ignored\",\"pad\":\"' value='\"}'></form>\n"
      "<script>\n"
      "const note = (text) => { document.title += text + ';'; };\n"
      "fetch('" + target + "', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},\n"
      "  body: '{\"state\":\"ignored\"}'}).then(() => note('no-cors sent'), () => note('no-cors failed'));\n"
      "fetch('" + target + "', {method: 'POST', headers: {'Content-Type': 'application/json'},\n"
      "  body: '{\"state\":\"ignored\"}'}).then(() => note('json answered'), () => note('json blocked'));\n"
      "document.getElementById('form').submit();\n"
      "</script></body></html>\n";
  httplib::Server site;
  site.Get("/", [&page](const httplib::Request&, httplib::Response& response) { response.set_content(page, "text/html"); });
  const int sitePort = site.bind_to_any_port("127.0.0.1");
  ASSERT_GT(sitePort, 0);
  std::thread serving([&site] { site.listen_after_bind(); });

  const std::string dom = DumpDom("http://127.0.0.1:" + std::to_string(sitePort) + "/", 5000);
  site.stop();
  serving.join();

  EXPECT_NE(dom.find("json blocked"), std::string::npos) << "the preflight is never granted:\n" << dom;
  EXPECT_EQ(GetJson(collector_.adminPort(), "/api/crashes/" + id)["state"], "unresolved");
  EXPECT_EQ(GetJson(collector_.adminPort(), "/api/crashes/" + id)["history"].size(), 0u);
  // The form and the no-cors fetch did reach the collector, and were refused there.
  const std::string series = "qora_collector_requests_total{surface=\"admin\",path=\"/api/crashes/*/state\",status=";
  EXPECT_GE(Metric(collector_.adminPort(), series + "\"403\"}"), 2);
  EXPECT_EQ(Metric(collector_.adminPort(), series + "\"200\"}"), 0);
}

}  // namespace
}  // namespace qora::collector::test
