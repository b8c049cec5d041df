#include "fake_platform.h"

#include <algorithm>

#include "reporting/client_session.h"
#include "verification/install_failure.h"

namespace qora::test {
namespace {

FakePlatform& Fake(void* context) { return *static_cast<FakePlatform*>(context); }

std::string YesNo(bool yes) { return yes ? "yes" : "no"; }

// Text as it stands, with a line feed, a carriage return and a NUL shown escaped, so that each call is
// one line of the comparison.
std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

void DoLog(void* context, const char* piece) { Fake(context).calls.push_back(Logged(piece)); }

void DoSleep(void* context, uint32_t millis) { Fake(context).calls.push_back(Slept(millis)); }

uint32_t DoReadTimeUnit(void* context) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(TimeUnitRead(fake.timeUnit));
  return fake.timeUnit;
}

bool DoAsk(void* context, const Question& question) {
  FakePlatform& fake = Fake(context);
  if (fake.answers.empty()) {
    fake.calls.push_back("script fault: no answer left for " + std::string(question.caption));
    return false;
  }
  const bool yes = fake.answers.front();
  fake.answers.pop_front();
  fake.calls.push_back(Asked(question.caption, yes));
  return yes;
}

bool DoClientHeld(void* context) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(ClientHeldAsked(fake.clientHeld));
  return fake.clientHeld;
}

void DoTerminateClient(void* context, uint32_t exitCode) { Fake(context).calls.push_back(TerminatedClient(exitCode)); }

void DoReleaseClient(void* context) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(ReleasedClient());
  fake.clientHeld = false;
}

void DoLaunchClient(void* context) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(LaunchedClient());
  fake.clientHeld = fake.launchStarts;
}

ClientStatus DoPollClient(void* context) {
  FakePlatform& fake = Fake(context);
  if (fake.polls.empty()) {
    fake.calls.push_back("script fault: no poll left");
    return ClientStatus::Disappeared;
  }
  const ClientStatus status = fake.polls.front();
  fake.polls.pop_front();
  fake.calls.push_back(Polled(status));
  return status;
}

const char* DoClassifyDisappearance(void* context) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(Classified(fake.disappearanceName));
  return fake.disappearanceName;
}

void DoDeleteStaleSession(void* context) { Fake(context).calls.push_back(DeletedStaleSession()); }

bool DoReadSession(void* context, ClientSession& session) {
  FakePlatform& fake = Fake(context);
  std::optional<std::string> file;
  if (!fake.sessionFiles.empty()) {
    file = fake.sessionFiles.front();
    fake.sessionFiles.pop_front();
  }
  // As the real read: a missing file leaves the identifiers alone, a present one goes through the parse.
  const bool found =
      file.has_value() && ParseClientSession(file->data(), static_cast<uint32_t>(file->size()), session);
  fake.calls.push_back(SessionRead(file, found));
  return found;
}

bool DoSubmitEvent(void* context, const char* csid, const char* cid, const char* event) {
  FakePlatform& fake = Fake(context);
  bool sent = true;
  if (!fake.sends.empty()) {
    sent = fake.sends.front();
    fake.sends.pop_front();
  }
  fake.calls.push_back(Submitted(csid, cid, event, sent));
  return sent;
}

bool DoVerifyInstall(void* context, InstallFailureReport& report) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(VerifiedInstall(fake.installPasses));
  CopyBounded(report.failedFileName, fake.failedFileName.c_str());
  report.failedFileLength = fake.failedFileLength;
  return fake.installPasses;
}

void DoReadOsVersion(void* context, uint32_t& major, uint32_t& minor) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(OsVersionRead(fake.osMajorVersion, fake.osMinorVersion));
  major = fake.osMajorVersion;
  minor = fake.osMinorVersion;
}

uintptr_t DoOpenUrl(void* context, const char* url) {
  FakePlatform& fake = Fake(context);
  fake.calls.push_back(OpenedUrl(url, fake.openResult));
  return fake.openResult;
}

void DoCaptureCrashDump(void* context, ClientStatus status, const ClientSession& session) {
  Fake(context).calls.push_back(CapturedCrashDump(status, session.csid.chars, session.cid.chars));
}

void DoUploadPendingDumps(void* context) { Fake(context).calls.push_back(UploadedPendingDumps()); }

}  // namespace

FakePlatform::FakePlatform() : table_() {
  table_.context = this;
  table_.log = DoLog;
  table_.sleep = DoSleep;
  table_.readTimeUnit = DoReadTimeUnit;
  table_.ask = DoAsk;
  table_.clientHeld = DoClientHeld;
  table_.terminateClient = DoTerminateClient;
  table_.releaseClient = DoReleaseClient;
  table_.launchClient = DoLaunchClient;
  table_.pollClient = DoPollClient;
  table_.classifyDisappearance = DoClassifyDisappearance;
  table_.deleteStaleSession = DoDeleteStaleSession;
  table_.readSession = DoReadSession;
  table_.submitEvent = DoSubmitEvent;
  table_.webServerHost = "www.example.com";
  table_.verifyInstall = DoVerifyInstall;
  table_.readOsVersion = DoReadOsVersion;
  table_.openUrl = DoOpenUrl;
}

void FakePlatform::WithCrashDumps() {
  table_.captureCrashDump = DoCaptureCrashDump;
  table_.uploadPendingDumps = DoUploadPendingDumps;
}

std::string StatusName(ClientStatus status) {
  switch (status) {
    case ClientStatus::StillRunning:
      return "StillRunning";
    case ClientStatus::CaughtCrash:
      return "CaughtCrash";
    case ClientStatus::LastChanceException:
      return "LastChanceException";
    case ClientStatus::Disappeared:
      return "Disappeared";
    case ClientStatus::CleanShutdown:
      return "CleanShutdown";
    case ClientStatus::InstallCheckFailed:
      return "InstallCheckFailed";
  }
  return "status " + std::to_string(static_cast<uint32_t>(status));
}

std::string Logged(const std::string& piece) { return "log " + Shown(piece); }
std::string Slept(uint32_t millis) { return "sleep " + std::to_string(millis); }
std::string TimeUnitRead(uint32_t millis) { return "readTimeUnit -> " + std::to_string(millis); }
std::string Asked(const char* caption, bool yes) { return "ask " + std::string(caption) + " -> " + YesNo(yes); }
std::string ClientHeldAsked(bool held) { return "clientHeld -> " + YesNo(held); }
std::string TerminatedClient(uint32_t exitCode) { return "terminateClient " + std::to_string(exitCode); }
std::string ReleasedClient() { return "releaseClient"; }
std::string LaunchedClient() { return "launchClient"; }
std::string Polled(ClientStatus status) { return "pollClient -> " + StatusName(status); }
std::string Classified(const std::string& name) { return "classifyDisappearance -> " + name; }
std::string DeletedStaleSession() { return "deleteStaleSession"; }

std::string SessionRead(const std::optional<std::string>& bytes, bool found) {
  return "readSession " + (bytes.has_value() ? "\"" + Shown(*bytes) + "\"" : std::string("(no file)")) + " -> " +
         (found ? "found" : "not found");
}

std::string Submitted(const std::string& csid, const std::string& cid, const std::string& event, bool sent) {
  return "submitEvent csid=" + csid + " cid=" + cid + " " + event + " -> " + (sent ? "sent" : "failed");
}

std::string VerifiedInstall(bool passed) { return std::string("verifyInstall -> ") + (passed ? "passed" : "failed"); }

std::string OsVersionRead(uint32_t major, uint32_t minor) {
  return "readOsVersion -> " + std::to_string(major) + "." + std::to_string(minor);
}

std::string OpenedUrl(const std::string& url, uintptr_t result) {
  return "openUrl " + url + " -> " + std::to_string(result);
}

std::string CapturedCrashDump(ClientStatus status, const std::string& csid, const std::string& cid) {
  return "captureCrashDump " + StatusName(status) + " csid=" + csid + " cid=" + cid;
}
std::string UploadedPendingDumps() { return "uploadPendingDumps"; }

Calls operator+(Calls left, const Calls& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

Calls Repeat(size_t times, const Calls& calls) {
  Calls repeated;
  repeated.reserve(times * calls.size());
  for (size_t i = 0; i < times; ++i) repeated.insert(repeated.end(), calls.begin(), calls.end());
  return repeated;
}

Calls Slice(const Calls& calls, size_t from, size_t count) {
  from = std::min(from, calls.size());
  count = std::min(count, calls.size() - from);
  return Calls(calls.begin() + static_cast<std::ptrdiff_t>(from),
               calls.begin() + static_cast<std::ptrdiff_t>(from + count));
}

Calls Last(const Calls& calls, size_t count) {
  return Slice(calls, calls.size() - std::min(count, calls.size()), count);
}

Calls SessionLine(const std::string& csid, const std::string& cid) {
  return {Logged("start: csid:"), Logged(csid), Logged(", cid:"), Logged(cid), Logged("\n")};
}

::testing::AssertionResult SameCalls(const Calls& actual, const Calls& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const size_t at = static_cast<size_t>(parted.first - actual.begin());
  const size_t from = at < 3 ? 0 : at - 3;
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << actual.size() << " calls made, " << expected.size() << " expected; they part at call " << at << ":\n";
  for (size_t i = from; i < at + 4 && (i < actual.size() || i < expected.size()); ++i) {
    failure << "  [" << i << "] made:     " << (i < actual.size() ? actual[i] : "(none)") << "\n";
    failure << "  [" << i << "] expected: " << (i < expected.size() ? expected[i] : "(none)") << "\n";
  }
  return failure;
}

}  // namespace qora::test
