/*
 * Lets a suite run its tests against a collector process on a scratch database, once with SQLite
 * and once with PostgreSQL. SetUp makes the database but starts nothing, so the test must call
 * Start before it asks for a port. A second Start reuses the same database and journal, so a test
 * can check what survives a stop.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/collector_process.h"
#include "support/raw_client.h"

namespace qora::collector::test {

// A collector on a scratch database of the kind the test is instantiated for.
class ServiceTest : public ::testing::TestWithParam<ScratchDatabase::Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == ScratchDatabase::Kind::Postgres && !ScratchDatabase::PostgresAvailable()) {
      GTEST_SKIP() << "QORA_COLLECTOR_POSTGRES_URL names no PostgreSQL server (scripts/test starts one)";
    }
    database_ = std::make_unique<ScratchDatabase>(GetParam());
  }
  // The new collector is constructed before the assignment destroys the old one, so a test that
  // starts twice must end the first process beforehand.
  void Start(std::vector<std::string> extraArguments = {}) {
    extraArguments.insert(extraArguments.begin(), {"--journal", database_->journal()});
    collector_ = std::make_unique<CollectorProcess>(database_->url(), extraArguments);
  }
  int port() const { return collector_->port(); }
  int adminPort() const { return collector_->adminPort(); }

  std::unique_ptr<ScratchDatabase> database_;
  std::unique_ptr<CollectorProcess> collector_;
};

#define QORA_BOTH_DATABASES(suite)                                                                             \
  INSTANTIATE_TEST_SUITE_P(Databases, suite,                                                                   \
                           ::testing::Values(ScratchDatabase::Kind::Sqlite, ScratchDatabase::Kind::Postgres), \
                           [](const auto& kind) { return KindName(kind.param); })

}  // namespace qora::collector::test
