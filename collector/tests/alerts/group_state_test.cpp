#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "alerts/group_state.h"
#include "alerts/state_change_body.h"

namespace qora::collector {
namespace {

GroupState Resolved(std::string release, bool named = true) {
  GroupState state;
  state.kind = GroupStateKind::Resolved;
  state.resolvedIn = std::move(release);
  state.releaseNamed = named;
  return state;
}

GroupState Ignored() {
  GroupState state;
  state.kind = GroupStateKind::Ignored;
  return state;
}

GroupState Regressed(std::string release) {
  GroupState state;
  state.regressedIn = std::move(release);
  return state;
}

TEST(GroupState, ADumpReopensOnlyAGroupResolvedInAnOlderRelease) {
  struct Row {
    const char* what;
    GroupState before;
    std::string dumpRelease;
    GroupState after;
    bool regressed;
  };
  const std::vector<Row> rows = {
      {"newer release", Resolved("3.1.0.5"), "3.1.0.6", Regressed("3.1.0.6"), true},
      {"newer by number, not by text", Resolved("3.9"), "3.10", Regressed("3.10"), true},
      {"a longer name of the same release", Resolved("3.1"), "3.1.0", Resolved("3.1"), false},
      {"four groups of the same release", Resolved("3.1"), "3.1.0.0", Resolved("3.1"), false},
      {"a shorter name of the same release", Resolved("3.1.0.0"), "3.1", Resolved("3.1.0.0"), false},
      {"newer than a shorter name", Resolved("3.1"), "3.1.0.1", Regressed("3.1.0.1"), true},
      {"older than a longer name", Resolved("3.1.0.1"), "3.1", Resolved("3.1.0.1"), false},
      {"the same release", Resolved("3.1.0.5"), "3.1.0.5", Resolved("3.1.0.5"), false},
      {"an older release", Resolved("3.1.0.5"), "3.1.0.4", Resolved("3.1.0.5"), false},
      {"older by number, not by text", Resolved("3.10"), "3.9.9", Resolved("3.10"), false},
      {"a dump without a release", Resolved("3.1.0.5"), "", Resolved("3.1.0.5"), false},
      {"a release that is not a version", Resolved("3.1.0.5"), "9.x", Resolved("3.1.0.5"), false},
      {"resolved before any release was seen", Resolved("", false), "1.0", Regressed("1.0"), true},
      {"resolved before any release, dump without one", Resolved("", false), "", Resolved("", false), false},
      {"ignored stays ignored", Ignored(), "99.0", Ignored(), false},
      {"unresolved stays as it is", Regressed("2.0"), "3.0", Regressed("2.0"), false},
  };
  for (const Row& row : rows) {
    const DumpDecision decision = DecideOnDump(row.before, row.dumpRelease);
    EXPECT_EQ(decision.state, row.after) << row.what;
    EXPECT_EQ(decision.regressed, row.regressed) << row.what;
  }
}

TEST(GroupState, ResolvingWithoutAReleaseFixesTheNewestSeenThen) {
  const GroupState state = ApplyStateChange({GroupStateKind::Resolved, std::nullopt}, std::string("3.1.0.5"));
  EXPECT_EQ(state, Resolved("3.1.0.5", false));
  // A release first seen after resolving is newer than every release seen so far: it reopens.
  EXPECT_TRUE(DecideOnDump(state, "3.1.0.6").regressed);
  EXPECT_FALSE(DecideOnDump(state, "3.1.0.5").regressed);
  EXPECT_FALSE(DecideOnDump(state, "2.0").regressed);

  EXPECT_EQ(ApplyStateChange({GroupStateKind::Resolved, std::string("4.0")}, std::string("3.1")), Resolved("4.0"));
  EXPECT_EQ(ApplyStateChange({GroupStateKind::Resolved, std::nullopt}, std::nullopt), Resolved("", false));
}

TEST(GroupState, APersonsChangeClearsTheRegressionMark) {
  const GroupState regressed = DecideOnDump(Resolved("1.0"), "1.1").state;
  ASSERT_EQ(regressed.regressedIn, "1.1");
  EXPECT_EQ(ApplyStateChange({GroupStateKind::Ignored, std::nullopt}, std::string("1.1")), Ignored());
  EXPECT_EQ(ApplyStateChange({GroupStateKind::Unresolved, std::nullopt}, std::string("1.1")), GroupState{});
  EXPECT_EQ(ApplyStateChange({GroupStateKind::Resolved, std::string("1.2")}, std::string("1.1")), Resolved("1.2"));
}

TEST(GroupState, NamesReadBackAndNothingElseReads) {
  for (GroupStateKind kind : {GroupStateKind::Unresolved, GroupStateKind::Resolved, GroupStateKind::Ignored}) {
    EXPECT_EQ(ParseGroupStateName(GroupStateName(kind)), kind);
  }
  for (const char* name : {"", "Resolved", "resolved ", "open", "unresolved\n"}) {
    EXPECT_EQ(ParseGroupStateName(name), std::nullopt) << name;
  }
}

TEST(StateChangeBody, ReadsOnlyAStrictObject) {
  struct Row {
    std::string body;
    std::optional<GroupStateKind> kind;  // nullopt: refused
    std::optional<std::string> release;
  };
  const std::vector<Row> rows = {
      {R"({"state": "resolved", "release": "3.1.0.5"})", GroupStateKind::Resolved, std::string("3.1.0.5")},
      {R"({"state":"resolved"})", GroupStateKind::Resolved, std::nullopt},
      {R"( {"release":"1.2","state":"resolved"} )", GroupStateKind::Resolved, std::string("1.2")},
      {R"({"state":"ignored"})", GroupStateKind::Ignored, std::nullopt},
      {R"({"state":"unresolved"})", GroupStateKind::Unresolved, std::nullopt},
      {R"({"state":"ignored","release":"1.2"})", std::nullopt, std::nullopt},
      {R"({"state":"resolved","release":"3.1.0.5.1"})", std::nullopt, std::nullopt},
      {R"({"state":"resolved","release":"latest"})", std::nullopt, std::nullopt},
      {R"({"state":"resolved","release":null})", std::nullopt, std::nullopt},
      {R"({"state":"resolved","release":3.1})", std::nullopt, std::nullopt},
      {R"({"state":"resolved","state":"ignored"})", std::nullopt, std::nullopt},
      {R"({"state":"resolved","note":"x"})", std::nullopt, std::nullopt},
      {R"({"state":"Resolved"})", std::nullopt, std::nullopt},
      {R"({"state":["resolved"]})", std::nullopt, std::nullopt},
      {R"({})", std::nullopt, std::nullopt},
      {R"(["resolved"])", std::nullopt, std::nullopt},
      {R"("resolved")", std::nullopt, std::nullopt},
      {R"({"state":"resolved"} {})", std::nullopt, std::nullopt},
      {"{\"state\":\"resolved\xff\"}", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {R"({"state":"resolved",)" + std::string(kMaxStateChangeBytes, ' ') + "}", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    const StateChangeReading reading = ReadStateChange(row.body);
    if (!row.kind) {
      EXPECT_FALSE(reading.change) << row.body;
      EXPECT_FALSE(reading.why.empty()) << row.body;
      continue;
    }
    ASSERT_TRUE(reading.change) << row.body << ": " << reading.why;
    EXPECT_EQ(reading.change->kind, *row.kind) << row.body;
    EXPECT_EQ(reading.change->release, row.release) << row.body;
  }
}

}  // namespace
}  // namespace qora::collector
