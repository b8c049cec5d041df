// The agent built with crash dumps and the client's version: a client built with the kit crashes for
// real, the agent dumps it before its final event and its question, and uploads the dump at a quiet
// moment to a web server that answers.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "e2e/agent_test.h"
#include "support/multipart_form.h"

namespace qora::test {
namespace {

const char kVersion[] = "4.2.1.907";  // versioned_client.rc

std::wstring DumpsFolder() { return QoraFolder() + L"\\dumps"; }

std::vector<std::string> DumpNames() {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((DumpsFolder() + L"\\*.dmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do names.push_back(Utf8(found.cFileName));
  while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

std::string VersionedRequest(const std::string& event) {
  return "GET /catalog/qora_monitor_submit.php?cid=52&csid=731&event=" + event + "&extra=" + kVersion +
         " HTTP/1.0\r\n\r\n";
}

std::map<std::string, std::string> Fields(const std::string& record) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at < record.size()) {
    const size_t end = record.find('\n', at);
    const std::string line = record.substr(at, end - at);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return fields;
}

template <typename Value>
Value ReadAt(const std::string& bytes, size_t at) {
  Value value = 0;
  if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Where each stream of `type` starts in a minidump, as its directory lists them; none in what is not
// a minidump.
std::vector<uint32_t> StreamsOf(const std::string& dump, uint32_t type) {
  std::vector<uint32_t> starts;
  if (dump.compare(0, 4, "MDMP") != 0) return starts;
  const uint32_t streams = ReadAt<uint32_t>(dump, 8);
  const uint32_t directory = ReadAt<uint32_t>(dump, 12);
  for (uint32_t i = 0; i < streams && i < 64; ++i) {
    const size_t entry = directory + size_t{12} * i;
    if (ReadAt<uint32_t>(dump, entry) == type) starts.push_back(ReadAt<uint32_t>(dump, entry + 8));
  }
  return starts;
}

// What a minidump's exception stream says: the thread, the code and the address.
struct DumpedException {
  bool found = false;
  uint32_t threadId = 0;
  uint32_t code = 0;
  uint64_t address = 0;
};

// The modules a minidump lists: name and address range.
struct DumpedModule {
  std::string name;
  uint64_t base = 0;
  uint32_t size = 0;
};

std::vector<DumpedModule> ModulesOf(const std::string& dump) {
  std::vector<DumpedModule> modules;
  for (const uint32_t rva : StreamsOf(dump, 4)) {  // the module list
    const uint32_t count = ReadAt<uint32_t>(dump, rva);
    for (uint32_t m = 0; m < count && m < 1000; ++m) {
      const size_t at = rva + 4 + size_t{108} * m;
      DumpedModule module;
      module.base = ReadAt<uint64_t>(dump, at);
      module.size = ReadAt<uint32_t>(dump, at + 8);
      const uint32_t nameRva = ReadAt<uint32_t>(dump, at + 20);
      const uint32_t nameBytes = ReadAt<uint32_t>(dump, nameRva);
      for (uint32_t c = 0; c < nameBytes / 2 && c < 1024; ++c) {
        module.name.push_back(static_cast<char>(ReadAt<uint16_t>(dump, nameRva + 4 + size_t{2} * c)));
      }
      modules.push_back(module);
    }
  }
  return modules;
}

DumpedException ExceptionOf(const std::string& dump) {
  DumpedException exception;
  for (const uint32_t rva : StreamsOf(dump, 6)) {  // the exception stream
    exception.found = true;
    exception.threadId = ReadAt<uint32_t>(dump, rva);
    exception.code = ReadAt<uint32_t>(dump, rva + 8);
    exception.address = ReadAt<uint64_t>(dump, rva + 8 + 16);
  }
  return exception;
}

// Each text found in the log after the one before it.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = log.find(text, at);
    if (found == std::string::npos) return ::testing::AssertionFailure() << "not found in order: " << text << "\nlog:\n" << log;
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

class CrashDumpTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    RemoveTree(DumpsFolder());
    WorkFile(L"ids", "731\n52\n");
  }
  void TearDown() override {
    AgentTest::TearDown();
    RemoveTree(DumpsFolder());
  }

  void Serve(std::vector<int> answers) {
    peer_.reset();
    peer_ = std::make_unique<HttpPeer>(HttpPeer::Mode::Answer, std::move(answers));
    ASSERT_TRUE(peer_->listening());
  }

  void StartCrashDumpAgent(const std::vector<std::wstring>& steps) {
    std::wstring program = BinPath(L"versioned_client.exe") + L" --qa-dir=" + work_;
    for (size_t i = 0; i < steps.size(); ++i) program += L" --qa-" + std::to_wstring(i + 1) + L"=" + steps[i];
    StartAgentAt(BinPath(L"QORAQualityAgent-crash-dumps.exe"), kSkip, {SetEnv(L"QORA_QA_PROGRAM", program)});
  }

  // The crash of the client in `folder`: the kit's filter returned only once the agent had its dump.
  static void ExpectDumpOfCrash(const std::string& dump, const std::map<std::string, std::string>& crash) {
    const DumpedException exception = ExceptionOf(dump);
    ASSERT_TRUE(exception.found) << "the dump holds the exception handed over by the kit";
    EXPECT_EQ(exception.code, 0xC0000005u);
    EXPECT_EQ(std::to_string(exception.threadId), crash.at("thread"));
    const uint64_t function = std::stoull(crash.at("function"));
    EXPECT_GE(exception.address, function);
    EXPECT_LT(exception.address, function + 64) << "the fault is inside CrashInKnownFunction";
    // The module list names the client's program, and the fault lies inside it.
    bool inClient = false;
    for (const DumpedModule& module : ModulesOf(dump)) {
      const std::string tail = "versioned_client.exe";
      if (module.name.size() >= tail.size() && module.name.compare(module.name.size() - tail.size(), tail.size(), tail) == 0) {
        inClient = exception.address >= module.base && exception.address < module.base + module.size;
      }
    }
    EXPECT_TRUE(inClient) << "the module list holds the client's program, around the fault";
  }
};

TEST_F(CrashDumpTest, CrashIsDumpedBeforeTheQuestionAndUploadedOnceAcceptedAfterTheRestart) {
  // The first upload fails (500): the dump stays and goes again at the next quiet moment, with the next
  // crash's, both accepted then.
  Serve({500, 200, 200});
  StartCrashDumpAgent({L"session:ids,wait:go1,kit-crash", L"session:ids,wait:go2,touch:crash-2,kit-crash"});
  const Launch first = WaitLaunch(1);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go1");
  const BoxSeen restart = AnswerRestart(true)->Wait();
  ASSERT_TRUE(restart.answered);
  EXPECT_EQ(restart.text, kRestartQuestion);
  EXPECT_EQ(WaitProcessExit(first.process, kWaitMillis), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION))
      << "the crash went on to the system's own handling";
  const std::map<std::string, std::string> firstCrash = Fields(ReadFileBytes(work_ + L"\\crash-times.txt"));
  ASSERT_TRUE(firstCrash.count("thread") == 1 && firstCrash.count("function") == 1);
  const Launch second = WaitLaunch(2);
  ASSERT_TRUE(WaitLogContains("crash dump upload answered 500, kept for the next try\n"));
  const std::vector<std::string> kept = DumpNames();
  ASSERT_EQ(kept.size(), 1u);
  const std::string firstDump = ReadFileBytes(DumpsFolder() + L"\\" + Widen(kept[0]));

  Trigger(L"go2");
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_EQ(WaitProcessExit(second.process, kWaitMillis), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  const std::map<std::string, std::string> secondCrash = Fields(ReadFileBytes(work_ + L"\\crash-times.txt"));

  ASSERT_TRUE(peer_->WaitConnections(7, kWaitMillis));
  const std::vector<std::string> requests = peer_->Requests();
  ASSERT_EQ(requests.size(), 7u);
  EXPECT_EQ(requests[0], VersionedRequest("monitor_start"));
  EXPECT_EQ(requests[1], VersionedRequest("monitor_caught_last_chance_exception"));
  EXPECT_EQ(requests[2], VersionedRequest("monitor_start"));
  EXPECT_EQ(requests[4], VersionedRequest("monitor_caught_last_chance_exception"));
  // The uploads: the first dump after the second start (refused), then before the agent exits both
  // dumps, oldest first.
  const ParsedUpload refused = ParseUpload(requests[3]);
  const ParsedUpload again = ParseUpload(requests[5]);
  const ParsedUpload next = ParseUpload(requests[6]);
  for (const ParsedUpload* upload : {&refused, &again, &next}) {
    EXPECT_EQ(upload->requestLine, "POST /crash_upload HTTP/1.1");
    EXPECT_EQ(upload->headers.at("Host"), "127.0.0.1");
    EXPECT_TRUE(upload->closed);
    EXPECT_EQ(upload->parts.at("cid"), "52");
    EXPECT_EQ(upload->parts.at("csid"), "731");
    EXPECT_EQ(upload->parts.at("product"), "QORAClient");
    EXPECT_EQ(upload->parts.at("version"), kVersion);
    EXPECT_EQ(upload->dumpType, "application/octet-stream");
  }
  EXPECT_EQ(refused.dumpFileName, kept[0]);
  EXPECT_EQ(refused.parts.at("upload_file_minidump"), firstDump);
  EXPECT_EQ(again.dumpFileName, kept[0]);
  EXPECT_EQ(again.parts.at("upload_file_minidump"), firstDump);
  EXPECT_GT(next.dumpFileName, kept[0]);
  ExpectDumpOfCrash(firstDump, firstCrash);
  ExpectDumpOfCrash(next.parts.at("upload_file_minidump"), secondCrash);
  EXPECT_EQ(DumpNames(), std::vector<std::string>{}) << "accepted dumps are removed";

  // Each step in the log, the dump before the final event and the question; the upload after the next
  // start report and before the agent lets go.
  const std::string client = "client version: " + std::string(kVersion) + "\n";
  EXPECT_TRUE(InOrder(AgentLog(),
                      {client, VersionedRequest("monitor_start"),
                       "taking a crash dump of process " + std::to_string(first.pid) + "\n",
                       "crashing thread " + firstCrash.at("thread") + "\n", "crash dump written: " + kept[0] + ", ",
                       "dump taken\n", VersionedRequest("monitor_caught_last_chance_exception"), kRestartYesLine,
                       client, VersionedRequest("monitor_start"), "uploading crash dump " + kept[0] + "\n",
                       "crash dump upload answered 500, kept for the next try\n", "dump taken\n",
                       VersionedRequest("monitor_caught_last_chance_exception"), kRestartNoLine,
                       "uploading crash dump " + kept[0] + "\n", "crash dump upload answered 200, removed\n",
                       "uploading crash dump " + next.dumpFileName + "\n",
                       "crash dump upload answered 200, removed\n"}));

  // The figure: from the crash to the kit's filter handing on, the dump taken in between.
  const double ticks = std::stod(firstCrash.at("filter_returned")) - std::stod(firstCrash.at("raised"));
  RecordProperty("crash_to_dump_taken_ms", std::to_string(ticks * 1000.0 / std::stod(firstCrash.at("frequency"))));
  RecordProperty("dump_bytes", std::to_string(firstDump.size()));
}

TEST_F(CrashDumpTest, ACrashCaughtByTheClientWithItsExceptionIsDumpedAsWell) {
  Serve({503});
  StartCrashDumpAgent({L"session:ids,wait:go,kit-caught"});
  const Launch client = WaitLaunch(1);
  ASSERT_TRUE(peer_->WaitConnections(1, kWaitMillis));
  Trigger(L"go");
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_EQ(WaitProcessExit(client.process, kWaitMillis), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

  const std::vector<std::string> names = DumpNames();
  ASSERT_EQ(names.size(), 1u) << "the upload before the exit was refused, so the dump stays";
  ExpectDumpOfCrash(ReadFileBytes(DumpsFolder() + L"\\" + Widen(names[0])),
                    Fields(ReadFileBytes(work_ + L"\\crash-times.txt")));
  ASSERT_TRUE(peer_->WaitConnections(3, kWaitMillis));
  const std::vector<std::string> requests = peer_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], VersionedRequest("monitor_caught_crash"));
  EXPECT_EQ(ParseUpload(requests[2]).dumpFileName, names[0]);
  EXPECT_TRUE(InOrder(AgentLog(), {"crash dump written: " + names[0], "dump taken\n",
                                   VersionedRequest("monitor_caught_crash"), kRestartNoLine,
                                   "crash dump upload answered 503, kept for the next try\n"}));
}

TEST_F(CrashDumpTest, KeepsTheFiveNewestDumpsWhileUploadsFail) {
  MakeDirectories(DumpsFolder());
  const std::vector<std::string> older = {"20200101000000001_1_2_1.0.dmp", "20200101000000002_1_2_1.0.dmp",
                                          "20200101000000003_1_2_1.0.dmp", "20200101000000004_1_2_1.0.dmp",
                                          "20200101000000005_1_2_1.0.dmp"};
  for (const std::string& name : older) WriteFileBytes(DumpsFolder() + L"\\" + Widen(name), "MDMP " + name);
  WriteFileBytes(DumpsFolder() + L"\\notes.dmp", "not one of the agent's");
  Serve(std::vector<int>(20, 503));
  StartCrashDumpAgent({L"session:ids,wait:go,kit-crash"});
  WaitLaunch(1);
  ASSERT_TRUE(WaitLogContains("uploading crash dump " + older[4] + "\n"));
  Trigger(L"go");
  ASSERT_TRUE(AnswerRestart(false)->Wait().answered);
  ASSERT_EQ(WaitAgentExit(), 0u);

  const std::vector<std::string> names = DumpNames();
  ASSERT_EQ(names.size(), 6u) << "five of the agent's, and the file that is not its own";
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            std::vector<std::string>(older.begin() + 1, older.end()));
  EXPECT_GT(names[4], older[4]);
  EXPECT_EQ(names[5], "notes.dmp");
  EXPECT_TRUE(InOrder(AgentLog(), {"crash dump written: ", "removing the oldest crash dump " + older[0] + "\n",
                                   "dump taken\n"}));
  // Five uploads after the start, five before the exit, each refused; never the file that is not the agent's.
  const std::string log = AgentLog();
  size_t uploads = 0;
  for (size_t at = log.find("crash dump upload answered 503, kept"); at != std::string::npos;
       at = log.find("crash dump upload answered 503, kept", at + 1)) {
    ++uploads;
  }
  EXPECT_EQ(uploads, 10u);
  EXPECT_EQ(log.find("uploading crash dump notes.dmp"), std::string::npos);
}

TEST_F(CrashDumpTest, WithoutAQoraFolderThereIsNoDumpAndTheRunGoesOnAsWithoutDumps) {
  RemoveTree(QoraFolder());
  Serve({});
  // No session file: the kit would create the QORA folder for it.
  StartCrashDumpAgent({L"kit-crash"});
  WaitLaunch(1);
  const BoxSeen restart = AnswerRestart(false)->Wait();
  ASSERT_TRUE(restart.answered);
  EXPECT_EQ(restart.text, kRestartQuestion);
  ASSERT_EQ(WaitAgentExit(), 0u);
  EXPECT_FALSE(FileExists(QoraFolder())) << "the agent never creates the QORA folder";
  EXPECT_TRUE(InOrder(AgentStdout(), {"no QORA folder, no crash dump\n", "no dump taken\n",
                                      "GET /catalog/qora_monitor_submit.php?cid=0&csid=0&event="
                                      "monitor_caught_last_chance_exception&extra=4.2.1.907 HTTP/1.0\r\n\r\n",
                                      kRestartNoLine}));
  MakeDirectories(QoraFolder());
}

}  // namespace
}  // namespace qora::test
