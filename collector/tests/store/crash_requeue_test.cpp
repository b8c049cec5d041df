// Dumps queued again when their module's symbols arrive, on both databases: every dump of the module,
// whatever their number, in pieces of their own transactions; a dump another collector holds is
// offered again at once; other modules' dumps stay where they are.
#include <algorithm>
#include <string>
#include <vector>

#include "store/crash_jobs.h"
#include "store/store_test.h"

namespace qora::collector::test {
namespace {

class CrashRequeueTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    Writer();  // brings the schema up to date
  }

  // Module rows for crashes first..first+count-1, in one statement: the queue reads only these.
  void AddModuleRows(const std::string& moduleId, int64_t first, int64_t count) {
    if (count == 0) return;
    Execute({"WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(first + count - 1) + ") INSERT INTO crash_modules (module_id, crash_id) SELECT '" +
             moduleId + "', i FROM n"});
  }
};

TEST_P(CrashRequeueTest, EveryDumpOfTheModuleIsQueuedHoweverManyPiecesItTakes) {
  constexpr int64_t kClaimAtMs = 1000000;
  struct Case {
    const char* name;
    int64_t dumps;
  };
  // Around the piece of a thousand: none, fewer, exactly two pieces, a piece and a part.
  const std::vector<Case> cases = {{"none", 0}, {"a few", 3}, {"two whole pieces", 2000}, {"two and a half", 2500}};
  int64_t first = 1;
  for (const Case& one : cases) {
    const std::string module = "MODULE" + std::to_string(first);
    AddModuleRows(module, first, one.dumps);
    AddModuleRows("OTHER" + std::to_string(first), first, 5);  // the same dumps' other module
    AddModuleRows("UNRELATED" + std::to_string(first), first + one.dumps, 7);

    CrashJobs jobs(OpenSession(url(), SessionRole::Writer));
    // Another collector holds the first dump's job: the symbols that arrive meanwhile must not wait
    // for its lease.
    if (one.dumps > 0) {
      Execute({"INSERT INTO crash_jobs (crash_id, claimed_until_ms) VALUES (" + std::to_string(first) + ", " +
               std::to_string(kClaimAtMs + 600000) + ")"});
    }
    jobs.QueueModule(module);

    const CrashJobs::Claim claim = jobs.ClaimBatch(kClaimAtMs, 1000, 100000);
    std::vector<int64_t> claimed = claim.crashIds;
    std::sort(claimed.begin(), claimed.end());
    std::vector<int64_t> expected;
    for (int64_t id = first; id < first + one.dumps; ++id) expected.push_back(id);
    EXPECT_EQ(claimed, expected) << one.name;
    for (const int64_t id : claim.crashIds) jobs.Finish(id, claim);
    EXPECT_TRUE(jobs.ClaimBatch(kClaimAtMs + 2000, 1000, 100000).crashIds.empty()) << one.name;
    first += one.dumps + 100;
  }
}

QORA_STORE_BOTH_DATABASES(CrashRequeueTest);

}  // namespace
}  // namespace qora::collector::test
