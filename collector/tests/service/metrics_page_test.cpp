// /metrics labels answers by the routes' own names, so that no request path reaches the page: neither
// as a label of its own, which would grow the page with every path asked, nor as text that could end
// a label and write a sample line of its own.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "service/service_test.h"

namespace qora::collector::test {
namespace {

// A forged path: it ends the label, then the line, and writes a counter of its own.
const char kForgedTail[] = "x%22%7D%201%0Aqora_collector_events_stored_total%209999%0A%23";

// True when the line is one sample of the text format: a name, optionally {name="value",...} with
// values escaped, a blank and a number. A label value that broke out of its quotes fails here.
bool IsSampleLine(const std::string& line) {
  size_t at = 0;
  const auto name = [&] {
    const size_t start = at;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_')) ++at;
    return at > start;
  };
  if (!name()) return false;
  if (at < line.size() && line[at] == '{') {
    ++at;
    for (;;) {
      if (!name() || line.compare(at, 2, "=\"") != 0) return false;
      for (at += 2; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] == '\\') {
          if (++at >= line.size() || (line[at] != '\\' && line[at] != '"' && line[at] != 'n')) return false;
        }
      }
      if (at++ >= line.size()) return false;
      if (at < line.size() && line[at] == ',') {
        ++at;
        continue;
      }
      if (at >= line.size() || line[at++] != '}') return false;
      break;
    }
  }
  if (at >= line.size() || line[at++] != ' ') return false;
  const std::string value = line.substr(at);
  return !value.empty() && value.find_first_not_of("0123456789.e+-Inf") == std::string::npos;
}

void AcrossThreads(int count, int threads, const std::function<void(int)>& job) {
  std::atomic<int> next{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&] {
      for (int i = next++; i < count; i = next++) job(i);
    });
  }
  for (std::thread& thread : running) thread.join();
}

// Distinct paths of every kind a peer can ask: public and admin ones that no route serves, and admin
// ones below a route that serves a segment ("/crashes/<id>"), which its handler then answers 404.
void AskDistinctPaths(int publicPort, int adminPort, int from, int count) {
  AcrossThreads(count, 8, [&](int i) {
    const std::string unique = std::to_string(from + i);
    switch (i % 4) {
      case 0: SendRaw(publicPort, "GET /nothing/" + unique + " HTTP/1.1\r\n\r\n", Ending::ReadAnswer); break;
      case 1: SendRaw(adminPort, "GET /nothing-" + unique + " HTTP/1.1\r\n\r\n", Ending::ReadAnswer); break;
      case 2: SendRaw(adminPort, "GET /crashes/" + unique + " HTTP/1.1\r\n\r\n", Ending::ReadAnswer); break;
      case 3: SendRaw(adminPort, "GET /api/crashes/a" + unique + " HTTP/1.1\r\n\r\n", Ending::ReadAnswer); break;
    }
  });
}

struct Page {
  size_t bytes = 0;
  size_t lines = 0;
};

Page Measure(const std::string& text) {
  return Page{text.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n'))};
}

TEST(MetricsPageTest, TenThousandDistinctPathsLeaveThePageAsItWas) {
  ScratchDatabase database(ScratchDatabase::Kind::Sqlite);
  CollectorProcess collector(database.url());
  // Every kind once, and /metrics itself, so that every label the flood can touch is there already.
  AskDistinctPaths(collector.port(), collector.adminPort(), 0, 100);
  GetText(collector.adminPort(), "/metrics");
  const Page before = Measure(GetText(collector.adminPort(), "/metrics"));
  AskDistinctPaths(collector.port(), collector.adminPort(), 100, 10000);
  const Page after = Measure(GetText(collector.adminPort(), "/metrics"));
  EXPECT_EQ(after.lines, before.lines) << "no path is a label";
  // Only the counters' digits grow.
  EXPECT_LT(after.bytes, before.bytes + 200);
}

TEST(MetricsPageTest, AForgedPathWritesNoLineOfItsOwn) {
  ScratchDatabase database(ScratchDatabase::Kind::Sqlite);
  CollectorProcess collector(database.url());
  for (const std::string& path : {std::string("/crashes/") + kForgedTail, std::string("/api/crashes/") + kForgedTail,
                                  std::string("/") + kForgedTail}) {
    SendRaw(collector.adminPort(), "GET " + path + " HTTP/1.1\r\n\r\n", Ending::ReadAnswer);
    SendRaw(collector.port(), "GET " + path + " HTTP/1.1\r\n\r\n", Ending::ReadAnswer);
  }
  const std::string page = GetText(collector.adminPort(), "/metrics");
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 2, "# ") == 0) continue;
    EXPECT_TRUE(IsSampleLine(line)) << line;
  }
  EXPECT_EQ(page.find("9999"), std::string::npos);
  EXPECT_EQ(Metric(collector.adminPort(), "qora_collector_events_stored_total"), 0);
  EXPECT_NE(page.find("path=\"/crashes/*\",status=\"404\""), std::string::npos) << page;
  EXPECT_NE(page.find("path=\"/api/crashes/*\",status=\"404\""), std::string::npos) << page;
}

}  // namespace
}  // namespace qora::collector::test
