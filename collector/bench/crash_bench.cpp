// For scripts/bench-crashes: fills a database with crash rows through the store (no dump files), and
// times the analysis of one dump file in this process.
//   crash_bench fill DATABASE DUMPS GROUPS
//   crash_bench parse FILE ROUNDS
//   crash_bench releases DATABASE GROUPS RELEASES ROUNDS
//                                  fills a database with GROUPS groups over RELEASES releases (each group
//                                  lives a few releases; one in 50 is resolved and regresses), then times
//                                  the read of the groups new and regressed in the newest 20
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "crash/crash_analysis.h"
#include "store/crash_store.h"
#include "store/group_state_store.h"
#include "store/open_store.h"
#include "store/release_groups.h"

namespace {

using namespace qora::collector;

// A readable access violation in QORAClient.exe, grouped under the numbered id.
CrashAnalysis NumberedGroupCrash(int number, const std::string& signature) {
  CrashAnalysis analysis;
  analysis.readable = true;
  char id[17];
  std::snprintf(id, sizeof id, "%016x", static_cast<unsigned>(number));
  analysis.signatureId = id;
  analysis.module = "QORAClient.exe";
  analysis.signature = signature;
  analysis.code = 0xC0000005;
  return analysis;
}

int Fill(const std::string& database, int dumps, int groups) {
  OpenStoreWriter(database);  // the schema
  const std::unique_ptr<SqlSession> session = OpenSession(database, SessionRole::Writer);
  constexpr int kPerTransaction = 1000;
  const int64_t start = 1796083200000;  // 2026-12-01
  for (int at = 0; at < dumps;) {
    SqlTransaction transaction(*session, TransactionKind::Write);
    for (int i = 0; i < kPerTransaction && at < dumps; ++i, ++at) {
      const int group = at % groups;
      const std::string version = "4.2.1." + std::to_string(900 + at % 7);
      CrashAnalysis analysis = NumberedGroupCrash(
          0x10000 + group, "QORAClient.exe " + version + " +0x" + std::to_string(4096 + group) + " 0xC0000005");
      analysis.moduleVersion = version;
      for (int f = 0; f < 16; ++f) analysis.frames.push_back("QORAClient.exe+0x" + std::to_string(1000 + f * 37));
      analysis.os = "10.0.19045";
      analysis.cpu = "x86";
      char file[64];
      std::snprintf(file, sizeof file, "crash-%013lld-%016x.dmp", static_cast<long long>(start + at), at);
      const std::string fakeDump(1, 'x');
      RecordCrash(*session,
                  CrashReceipt{start + at * 1000LL, "10.0.0.1", std::to_string(100000 + at % 3000), "1", "QORAClient",
                               analysis.moduleVersion, fakeDump},
                  analysis, file);
    }
    transaction.Commit();
  }
  std::cout << "filled " << dumps << " crashes in " << groups << " groups" << std::endl;
  return 0;
}

std::string BenchRelease(int release) { return "4." + std::to_string(release) + ".0." + std::to_string(900 + release); }

int Releases(const std::string& database, int groups, int releases, int rounds) {
  OpenStoreWriter(database);  // the schema
  const std::unique_ptr<SqlSession> session = OpenSession(database, SessionRole::Writer);
  std::mt19937 random(11);
  const int64_t start = 1796083200000;  // 2026-12-01
  int64_t at = 0;
  int64_t dumps = 0;
  constexpr int kGroupsPerTransaction = 200;
  const auto fill = std::chrono::steady_clock::now();
  for (int group = 0; group < groups;) {
    SqlTransaction transaction(*session, TransactionKind::Write);
    for (int i = 0; i < kGroupsPerTransaction && group < groups; ++i, ++group) {
      CrashAnalysis analysis =
          NumberedGroupCrash(0x20000 + group, "QORAClient.exe +0x" + std::to_string(4096 + group) + " 0xC0000005");
      // Found in some release, crashing for a few more (a geometric number, four on average).
      const int first = static_cast<int>(random() % static_cast<unsigned>(releases));
      int last = first;
      while (last + 1 < releases && random() % 4 != 0) ++last;
      const bool regresses = group % 50 == 0 && last > first;
      for (int release = first; release <= last; ++release) {
        const int count = 1 + static_cast<int>(random() % 3);
        for (int d = 0; d < count; ++d) {
          ++at;
          char file[64];
          std::snprintf(file, sizeof file, "crash-%013lld.dmp", static_cast<long long>(start + at));
          const std::string fakeDump(1, 'x');
          const CrashReceipt receipt{start + at * 1000, "10.0.0.1", std::to_string(100000 + at % 3000), "1",
                                     "QORAClient", BenchRelease(release), fakeDump};
          const int64_t crash = RecordCrash(*session, receipt, analysis, file);
          RecordDumpInGroupState(*session, analysis.signatureId, receipt.version, receipt.receivedAtMs, crash);
          ++dumps;
        }
        if (regresses && release == first) {
          ChangeGroupState(*session, analysis.signatureId, StateChange{GroupStateKind::Resolved, BenchRelease(first)},
                           start + at * 1000);
        }
      }
    }
    transaction.Commit();
  }
  std::printf("filled %lld dumps in %d groups over %d releases in %.1f s\n", static_cast<long long>(dumps), groups,
              releases, std::chrono::duration<double>(std::chrono::steady_clock::now() - fill).count());
  std::vector<std::string> newest;
  for (int release = releases - 1; release >= 0 && newest.size() < 20; --release) newest.push_back(BenchRelease(release));
  std::vector<double> times;
  ReleaseGroupsRead read;
  for (int round = 0; round < rounds; ++round) {
    const auto begin = std::chrono::steady_clock::now();
    SqlTransaction transaction(*session, TransactionKind::Read);
    read = ReadReleaseGroups(*session, newest, 10);
    transaction.Commit();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
  }
  std::sort(times.begin(), times.end());
  int64_t introduced = 0;
  int64_t regressed = 0;
  for (const auto& [release, found] : read.byRelease) {
    introduced += found.introduced.count;
    regressed += found.regressed.count;
  }
  std::printf("groups new and regressed in the newest %zu releases (%lld new, %lld regressed%s): median %.2f ms "
              "over %d rounds\n",
              newest.size(), static_cast<long long>(introduced), static_cast<long long>(regressed),
              read.complete ? "" : ", cut by the bound", times[times.size() / 2], rounds);
  return 0;
}

int Parse(const std::string& path, int rounds) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const CrashAnalysis analysis = AnalyzeCrashDump(bytes);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!analysis.readable) {
      std::cerr << "unreadable: " << analysis.problem << std::endl;
      return 1;
    }
  }
  std::sort(times.begin(), times.end());
  std::printf("analysis of %zu bytes: median %.3f ms over %d rounds\n", bytes.size(), times[times.size() / 2], rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "fill") return Fill(args[1], std::stoi(args[2]), std::stoi(args[3]));
  if (args.size() == 3 && args[0] == "parse") return Parse(args[1], std::stoi(args[2]));
  if (args.size() == 5 && args[0] == "releases") {
    return Releases(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stoi(args[4]));
  }
  std::cerr << "usage: crash_bench fill DATABASE DUMPS GROUPS | crash_bench parse FILE ROUNDS | "
               "crash_bench releases DATABASE GROUPS RELEASES ROUNDS\n";
  return 2;
}
