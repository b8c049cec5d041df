#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "events/run_health.h"
#include "store/open_store.h"
#include "support/collector_process.h"

namespace qora::collector::test {

// The writer and reader on a scratch database of the kind the test is instantiated for.
class StoreTest : public ::testing::TestWithParam<ScratchDatabase::Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == ScratchDatabase::Kind::Postgres && !ScratchDatabase::PostgresAvailable()) {
      GTEST_SKIP() << "QORA_COLLECTOR_POSTGRES_URL names no PostgreSQL server (scripts/test starts one)";
    }
    database_ = std::make_unique<ScratchDatabase>(GetParam());
  }
  const std::string& url() const { return database_->url(); }
  std::unique_ptr<StoreWriter> Writer() { return OpenStoreWriter(url()); }
  std::unique_ptr<StoreReader> Reader() { return OpenStoreReader(url()); }
  // Runs schema text on the database directly, in one transaction.
  void Execute(const std::vector<std::string>& statements) {
    const std::unique_ptr<SqlSession> session = OpenSession(url(), SessionRole::Writer);
    SqlTransaction transaction(*session, TransactionKind::Write);
    for (const std::string& sql : statements) session->Execute(sql);
    transaction.Commit();
  }

  std::unique_ptr<ScratchDatabase> database_;
};

#define QORA_STORE_BOTH_DATABASES(suite)                                                                       \
  INSTANTIATE_TEST_SUITE_P(Databases, suite,                                                                   \
                           ::testing::Values(ScratchDatabase::Kind::Sqlite, ScratchDatabase::Kind::Postgres), \
                           [](const auto& kind) { return KindName(kind.param); })

// An event as a test sends it: with its record id, so the model can order it as the store does.
struct TestEvent {
  RecordId id;
  EventRecord record;
};

// Events of realistic runs: a start, a few pings, a final event (sometimes retried, sometimes followed
// by a different one, sometimes missing), and runs without a session id. Times spread over `days`
// days from `startMs`; ids are (origin, 1...) in the order of the returned vector, which is shuffled.
std::vector<TestEvent> MakeRuns(std::mt19937& random, int runs, int64_t startMs, int days, int64_t origin,
                                int clients = 20);

// The run-health model: the events, oldest first by (time, id), through GroupRuns.
std::vector<Run> ModelRuns(std::vector<TestEvent> events);
std::vector<StampedRecord> Stamped(const std::vector<TestEvent>& events);

void ExpectSameSummary(const HealthSummary& store, const HealthSummary& model, const std::string& what);
void ExpectSameDays(const std::vector<DayHealth>& store, const std::vector<DayHealth>& model, const std::string& what);

}  // namespace qora::collector::test
