#include <gtest/gtest.h>

#include <string>

#include "events/monitor_event.h"
#include "host/database_url.h"
#include "http/basic_auth.h"
#include "http/request_parse.h"

namespace qora::collector {
namespace {

struct ParseCase {
  std::string name;
  std::string head;
  bool parses;
  std::string path;
  bool hasBody;
};

TEST(ParseRequestHeadTest, TakesWellFormedHeadsAndRefusesTheRest) {
  const std::vector<ParseCase> cases = {
      {"the agent's request", "GET /catalog/qora_monitor_submit.php?cid=1&csid=2&event=monitor_start&extra= HTTP/1.0\r\n\r\n",
       true, "/catalog/qora_monitor_submit.php", false},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: x\n\n", true, "/a", false},
      {"an escaped path", "GET /%61pi/summary HTTP/1.1\r\n\r\n", true, "/api/summary", false},
      {"a zero length", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, "/", false},
      {"a length", "GET / HTTP/1.1\r\ncontent-length: 5\r\n\r\n", true, "/", true},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, "/", true},
      {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n", false, "", false},
      {"a signed length", "GET / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", false, "", false},
      {"a huge length", "GET / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", false, "", false},
      {"a folded field", "GET / HTTP/1.1\r\nX: a\r\n  b\r\n\r\n", false, "", false},
      {"a blank before the colon", "GET / HTTP/1.1\r\nX : a\r\n\r\n", false, "", false},
      {"a control byte in a value", std::string("GET / HTTP/1.1\r\nX: a\x01\r\n\r\n"), false, "", false},
      {"absolute form", "GET http://host/ HTTP/1.1\r\n\r\n", false, "", false},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\n\r\n", false, "", false},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", false, "", false},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", false, "", false},
      {"no version", "GET /\r\n\r\n", false, "", false},
      {"a raw high byte in the target", "GET /\xff HTTP/1.1\r\n\r\n", false, "", false},
      {"no empty line", "GET / HTTP/1.1\r\nX: a\r\n", false, "", false},
  };
  for (const ParseCase& c : cases) {
    const std::optional<ParsedHead> head = ParseRequestHead(c.head);
    ASSERT_EQ(head.has_value(), c.parses) << c.name;
    if (!head) continue;
    EXPECT_EQ(head->path, c.path) << c.name;
    EXPECT_EQ(head->hasBody, c.hasBody) << c.name;
  }
}

TEST(ParseRequestHeadTest, DecodesParametersInOrder) {
  const std::optional<ParsedHead> head =
      ParseRequestHead("GET /x?since=2024-01-01T00%3A00%3A00Z&to=2024-01-02T00:00+00:00&cid=a+b%2Bc&flag HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->params, (std::vector<std::pair<std::string, std::string>>{{"since", "2024-01-01T00:00:00Z"},
                                                                           {"to", "2024-01-02T00:00+00:00"},
                                                                           {"cid", "a+b+c"},
                                                                           {"flag", ""}}));
}

// The parameters a handler reads and the event the monitor endpoint parses from the same query come
// from one decoder: a value never means one thing to the one and another to the other.
TEST(ParseRequestHeadTest, ParametersAndTheEventParserReadAQueryAlike) {
  for (const std::string query : {"cid=1&csid=2&event=monitor_start&extra=4.2%2E1", "cid=1&event=monitor_start&extra=1.2+3",
                                  "cid=%31&event=monitor%5Fstart&extra=4+2"}) {
    const std::optional<ParsedHead> head = ParseRequestHead("GET /m?" + query + " HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(head) << query;
    std::string extra;
    for (const auto& [key, value] : head->params) {
      if (key == "extra") extra = value;
    }
    const std::optional<MonitorEvent> event = ParseMonitorQuery(query);
    EXPECT_EQ(event.has_value(), IsValidRelease(extra)) << query;
    if (event) {
      EXPECT_EQ(event->extra, extra) << query;
    }
  }
}

// Whether the sender may send another request on the connection: HTTP/1.1 unless it lists "close".
TEST(ParseRequestHeadTest, KnowsWhenTheSenderKeepsItsConnection) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"GET / HTTP/1.1\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nconnection: Upgrade, CLOSE \r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", true},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
  };
  for (const auto& [text, persistent] : cases) {
    const std::optional<ParsedHead> head = ParseRequestHead(text);
    ASSERT_TRUE(head) << text;
    EXPECT_EQ(head->persistent, persistent) << text;
  }
}

struct AuthCase {
  std::string field;
  bool matches;
};

TEST(BasicAuthorizationTest, MatchesOnlyTheExactPair) {
  // "admin:pw" is YWRtaW46cHc=.
  const std::vector<AuthCase> cases = {
      {"Basic YWRtaW46cHc=", true},   {"basic YWRtaW46cHc=", true},  {"Basic  YWRtaW46cHc=", true},
      {"Basic YWRtaW46cHc", false},   {"Basic YWRtaW46cHd4", false}, {"Basic YWRtaW46", false},
      {"Basic YWRtaW46cA==", false},  {"Basic ", false},             {"", false},
      {"Bearer YWRtaW46cHc=", false}, {"Basic YWRtaW46cHc=YWRt", false},
  };
  for (const AuthCase& c : cases) EXPECT_EQ(BasicAuthorizationMatches(c.field, "admin", "pw"), c.matches) << c.field;
}

TEST(DecodeBase64Test, DecodesPaddedTextAndRefusesTheRest) {
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_EQ(DecodeBase64("YQ=="), "a");
  EXPECT_EQ(DecodeBase64("YWI="), "ab");
  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  for (const char* bad : {"YQ", "Y===", "YQ=a", "=YWJ", "YW*j"}) EXPECT_FALSE(DecodeBase64(bad)) << bad;
}

TEST(RedactedDatabaseUrlTest, ShowsNoPassword) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sqlite:/var/lib/qora/events.db", "sqlite:/var/lib/qora/events.db"},
      {"postgresql://qora@db/qora", "postgresql://qora@db/qora"},
      {"postgresql://qora:s3cret@db:5432/qora", "postgresql://qora:***@db:5432/qora"},
      {"postgresql://qora:p@ss@db/qora", "postgresql://qora:***@db/qora"},
      {"postgresql://db/qora?user=qora&password=s3cret&sslmode=require",
       "postgresql://db/qora?user=qora&password=***&sslmode=require"},
      {"host=db user=qora password=s3cret dbname=qora", "host=db user=qora password=*** dbname=qora"},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(RedactedDatabaseUrl(url), shown) << url;
}

}  // namespace
}  // namespace qora::collector
