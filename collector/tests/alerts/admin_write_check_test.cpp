#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "alerts/admin_write_check.h"

namespace qora::collector {
namespace {

using std::nullopt;
using Opt = std::optional<std::string_view>;

TEST(AdminWriteCheck, AdmitsOnlyTheListenersOwnPagesSendingJson) {
  const AdminSite direct{"http", "10.0.0.5"};
  const AdminSite loopback{"http", "127.0.0.1"};
  const AdminSite behindTls{"https", "127.0.0.1"};
  struct Row {
    const char* what;
    AdminSite site;
    WriteRequestHeaders headers;
    std::optional<WriteRefusal> refusal;
  };
  const Opt json = "application/json";
  const std::vector<Row> rows = {
      {"same origin", direct, {"http://10.0.0.5:8081", nullopt, "10.0.0.5:8081", json}, nullopt},
      {"a name for the listener", direct, {"http://qora-admin:8081", nullopt, "qora-admin:8081", json}, nullopt},
      {"letters in any case, charset", direct,
       {"HTTP://Qora-Admin:8081", nullopt, "qora-admin:8081", "Application/JSON; charset=utf-8"}, nullopt},
      {"default port written or not", direct, {"http://qora-admin", nullopt, "qora-admin:80", json}, nullopt},
      {"behind a TLS proxy", behindTls, {"https://localhost", nullopt, "localhost:443", json}, nullopt},
      {"IPv6 loopback", loopback, {"http://[::1]:8081", nullopt, "[::1]:8081", json}, nullopt},
      {"Referer without Origin", direct,
       {nullopt, "http://10.0.0.5:8081/crashes/0123456789abcdef?state=resolved", "10.0.0.5:8081", json}, nullopt},
      {"another site's form", direct, {"http://evil.example", nullopt, "10.0.0.5:8081", json},
       WriteRefusal::ForeignOrigin},
      {"another port of the same host", direct, {"http://10.0.0.5:8080", nullopt, "10.0.0.5:8081", json},
       WriteRefusal::ForeignOrigin},
      {"another scheme", direct, {"https://10.0.0.5:8081", nullopt, "10.0.0.5:8081", json},
       WriteRefusal::ForeignOrigin},
      {"a host that only begins alike", direct, {"http://10.0.0.5:8081.evil.example", nullopt, "10.0.0.5:8081", json},
       WriteRefusal::ForeignOrigin},
      {"user info hiding another host", direct, {"http://10.0.0.5:8081@evil.example", nullopt, "10.0.0.5:8081", json},
       WriteRefusal::ForeignOrigin},
      {"an origin with a path", direct, {"http://10.0.0.5:8081/x", nullopt, "10.0.0.5:8081", json},
       WriteRefusal::ForeignOrigin},
      {"a sandboxed page", direct, {"null", nullopt, "10.0.0.5:8081", json}, WriteRefusal::ForeignOrigin},
      {"Origin decides over a matching Referer", direct,
       {"http://evil.example", "http://10.0.0.5:8081/", "10.0.0.5:8081", json}, WriteRefusal::ForeignOrigin},
      {"a foreign Referer", direct, {nullopt, "http://evil.example/page", "10.0.0.5:8081", json},
       WriteRefusal::ForeignOrigin},
      {"neither Origin nor Referer", direct, {nullopt, nullopt, "10.0.0.5:8081", json}, WriteRefusal::NoOrigin},
      {"no Host", direct, {"http://10.0.0.5:8081", nullopt, nullopt, json}, WriteRefusal::BadHost},
      {"a Host with a path", direct, {"http://10.0.0.5:8081", nullopt, "10.0.0.5:8081/x", json},
       WriteRefusal::BadHost},
      {"DNS rebinding onto a loopback listener", loopback,
       {"http://evil.example:8081", nullopt, "evil.example:8081", json}, WriteRefusal::BadHost},
      {"a name that only looks like loopback", loopback,
       {"http://127.0.0.1.evil.example:8081", nullopt, "127.0.0.1.evil.example:8081", json}, WriteRefusal::BadHost},
      {"a form's url-encoded body", direct,
       {"http://10.0.0.5:8081", nullopt, "10.0.0.5:8081", "application/x-www-form-urlencoded"},
       WriteRefusal::NotJson},
      {"a form's text/plain body", direct, {"http://10.0.0.5:8081", nullopt, "10.0.0.5:8081", "text/plain"},
       WriteRefusal::NotJson},
      {"JSON only as a prefix", direct, {"http://10.0.0.5:8081", nullopt, "10.0.0.5:8081", "application/jsonx"},
       WriteRefusal::NotJson},
      {"no Content-Type", direct, {"http://10.0.0.5:8081", nullopt, "10.0.0.5:8081", nullopt},
       WriteRefusal::NotJson},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CheckAdminWrite(row.headers, row.site), row.refusal) << row.what;
  }
}

TEST(AdminWriteCheck, EveryRefusalSaysWhy) {
  for (WriteRefusal refusal :
       {WriteRefusal::NoOrigin, WriteRefusal::ForeignOrigin, WriteRefusal::BadHost, WriteRefusal::NotJson}) {
    EXPECT_FALSE(WriteRefusalText(refusal).empty());
  }
}

}  // namespace
}  // namespace qora::collector
