// The crash groups new and regressed in each release, read from the store on both databases: a group
// is new in the oldest release by version whose dumps it has, whatever order the dumps came in, and
// regressed in the release whose dump reopened it.
#include <map>

#include "crash/crash_analysis.h"
#include "store/crash_store.h"
#include "store/group_state_store.h"
#include "store/release_groups.h"
#include "store/store_test.h"

namespace qora::collector::test {
namespace release_groups_test {
namespace {

constexpr int64_t kStartMs = 1767225600000;  // 2026-01-01

class ReleaseGroupsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    Writer();  // the schema
    session_ = OpenSession(url(), SessionRole::Writer);
  }

  // A dump of group `group` (a short name) from `release`, stored as the collector stores one: its row
  // and counts, then what it does to the group's state, in one transaction.
  // Without `decided`, only the row and counts: as for a dump waiting for the analysis that will move it.
  void Dump(const std::string& group, const std::string& release, bool decided = true) {
    CrashAnalysis analysis;
    analysis.readable = true;
    analysis.signatureId = IdOf(group);
    analysis.signature = "QORAClient.exe 4.2.1.907 +0x" + group + " 0xC0000005";
    analysis.module = "QORAClient.exe";
    analysis.moduleVersion = "4.2.1.907";
    analysis.code = 0xC0000005;
    SqlTransaction transaction(*session_, TransactionKind::Write);
    const int64_t at = kStartMs + 1000 * ++dumps_;
    const std::string file = "crash-" + std::to_string(dumps_) + ".dmp";
    const int64_t id = RecordCrash(*session_, CrashReceipt{at, "10.0.0.1", "7", "8", "QORAClient", release, "x"},
                                   analysis, file);
    if (decided) RecordDumpInGroupState(*session_, analysis.signatureId, release, at, id);
    transaction.Commit();
  }
  void Resolve(const std::string& group, const std::string& release) {
    SqlTransaction transaction(*session_, TransactionKind::Write);
    ASSERT_TRUE(ChangeGroupState(*session_, IdOf(group), StateChange{GroupStateKind::Resolved, release},
                                 kStartMs + 1000 * ++dumps_));
    transaction.Commit();
  }
  void Reopen(const std::string& group) {
    SqlTransaction transaction(*session_, TransactionKind::Write);
    ASSERT_TRUE(ChangeGroupState(*session_, IdOf(group), StateChange{GroupStateKind::Unresolved, std::nullopt},
                                 kStartMs + 1000 * ++dumps_));
    transaction.Commit();
  }

  ReleaseGroupsRead Read(const std::vector<std::string>& releases, size_t listed,
                         int64_t mostRows = kMostReleaseGroupRows) {
    SqlTransaction transaction(*session_, TransactionKind::Read);
    ReleaseGroupsRead read = ReadReleaseGroups(*session_, releases, listed, mostRows);
    transaction.Commit();
    return read;
  }

  // Ids in the form of real ones (16 hex digits), in the order of the names.
  static std::string IdOf(const std::string& group) {
    std::string id = "00000000000000" + group;
    return id.substr(id.size() - 16);
  }
  static std::vector<std::string> Ids(const ReleaseGroupList& list) {
    std::vector<std::string> ids;
    for (const ReleaseGroup& group : list.listed) ids.push_back(group.signatureId);
    return ids;
  }

  std::unique_ptr<SqlSession> session_;
  int64_t dumps_ = 0;
};

TEST_P(ReleaseGroupsTest, AGroupIsNewInItsOldestReleaseAndRegressedWhereADumpReopenedIt) {
  Dump("a1", "3.1.0.10");  // first seen in 3.1.0.10, then from old clients of 3.1.0.8: new in 3.1.0.8
  Dump("a1", "3.1.0.8");
  Dump("b2", "3.1.0.10");
  Dump("b2", "3.1.0.10");
  Dump("c3", "3.1.0.9");  // new in 3.1.0.9; resolved there, reopened by 3.1.0.10
  Resolve("c3", "3.1.0.9");
  Dump("c3", "3.1.0.9");  // the fix's own release: no regression
  Dump("c3", "3.1.0.10");
  Dump("d4", "");  // a dump without a release (or with text that is none) says nothing about one
  Dump("d4", "nightly");
  Dump("d4", "3.1.0.9");
  Dump("e5", "3.0");  // its oldest release is older than those asked for: new in none of them
  Dump("e5", "3.1.0.9");
  Dump("f6", "3.1.0.11");
  Resolve("f6", "3.1.0.11");  // a person's reopening is no regression
  Reopen("f6");
  Dump("a7", "3.1.0.10", false);  // not announced: no group yet

  const std::vector<std::string> asked = {"3.1.0.11", "3.1.0.10", "3.1.0.9", "3.1.0.8", "9.9"};
  const ReleaseGroupsRead read = Read(asked, 10);
  EXPECT_TRUE(read.complete);
  ASSERT_EQ(read.byRelease.size(), asked.size()) << "every release asked for, groups or none";
  struct Expected {
    std::string release;
    std::vector<std::string> introduced;
    std::vector<std::string> regressed;
  };
  const std::vector<Expected> table = {
      {"3.1.0.11", {IdOf("f6")}, {}},
      {"3.1.0.10", {IdOf("b2")}, {IdOf("c3")}},
      {"3.1.0.9", {IdOf("c3"), IdOf("d4")}, {}},  // c3 has more dumps from 3.1.0.9
      {"3.1.0.8", {IdOf("a1")}, {}},
      {"9.9", {}, {}},
  };
  for (const Expected& expected : table) {
    const GroupsOfRelease& groups = read.byRelease.at(expected.release);
    EXPECT_EQ(Ids(groups.introduced), expected.introduced) << expected.release;
    EXPECT_EQ(groups.introduced.count, static_cast<int64_t>(expected.introduced.size())) << expected.release;
    EXPECT_EQ(Ids(groups.regressed), expected.regressed) << expected.release;
    EXPECT_EQ(groups.regressed.count, static_cast<int64_t>(expected.regressed.size())) << expected.release;
  }
  // Each group named with its signature and its dumps from that release.
  const ReleaseGroup& regressed = read.byRelease.at("3.1.0.10").regressed.listed.at(0);
  EXPECT_EQ(regressed.signature, "QORAClient.exe 4.2.1.907 +0xc3 0xC0000005");
  EXPECT_EQ(regressed.dumps, 1);
  EXPECT_EQ(read.byRelease.at("3.1.0.9").introduced.listed.at(0).dumps, 2);
  EXPECT_EQ(read.byRelease.at("3.1.0.10").introduced.listed.at(0).dumps, 2);

  // Only the first few are named; all are counted.
  const ReleaseGroupsRead one = Read(asked, 1);
  EXPECT_EQ(Ids(one.byRelease.at("3.1.0.9").introduced), std::vector<std::string>{IdOf("c3")});
  EXPECT_EQ(one.byRelease.at("3.1.0.9").introduced.count, 2);
}

// The bound on the rows read never counts a group from part of its rows: a group cut off after its
// 3.1.0.10 row would otherwise count as new in 3.1.0.10.
TEST_P(ReleaseGroupsTest, ABoundOnTheRowsLeavesNoGroupHalfCounted) {
  for (const char* group : {"11", "12", "13", "14"}) {
    Dump(group, "3.1.0.10");
    Dump(group, "3.1.0.9");
  }
  for (const int64_t mostRows : {3, 4, 5}) {
    const ReleaseGroupsRead read = Read({"3.1.0.10", "3.1.0.9"}, 10, mostRows);
    EXPECT_FALSE(read.complete) << mostRows;
    EXPECT_EQ(read.byRelease.at("3.1.0.10").introduced.count, 0) << mostRows;
    EXPECT_EQ(read.byRelease.at("3.1.0.9").introduced.count, mostRows / 2) << mostRows;
  }
  const ReleaseGroupsRead all = Read({"3.1.0.10", "3.1.0.9"}, 10, 8);
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(all.byRelease.at("3.1.0.9").introduced.count, 4);
}

QORA_STORE_BOTH_DATABASES(ReleaseGroupsTest);

}  // namespace
}  // namespace release_groups_test
}  // namespace qora::collector::test
