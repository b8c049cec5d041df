#include "store/schema.h"

#include <functional>
#include <string>
#include <vector>

#include "store/run_tables.h"
#include "store/store_error.h"

namespace qora::collector {
namespace {

// One statement in each dialect; an empty text means the dialect needs none.
struct SchemaStatement {
  std::string sqlite;
  std::string postgres;
};

SchemaStatement Both(const std::string& sql) { return {sql, sql}; }

// One step of the schema's history: statements, then work in code, recorded in one transaction.
struct SchemaStep {
  int64_t version;
  std::vector<SchemaStatement> statements;
  std::function<void(SqlSession&)> after;
};

// A serial key in each dialect.
SchemaStatement WithKey(const std::string& before, const std::string& after) {
  return {before + "id INTEGER PRIMARY KEY" + after, before + "id BIGSERIAL PRIMARY KEY" + after};
}

// After copying rows with their ids, PostgreSQL's sequence must continue past them.
SchemaStatement ContinueSequence(const std::string& table) {
  return {"", "SELECT setval(pg_get_serial_sequence('" + table + "', 'id'), coalesce(max(id), 0) + 1, false) FROM " +
                  table};
}

// Computes the runs of version 1's events, through the same merge as live events, a page at a time.
void ComputeRunsOfStoredEvents(SqlSession& session) {
  constexpr int64_t kPage = 5000;
  int64_t after = 0;
  for (;;) {
    const SqlResult rows = session.Run(Query::EventsAfterId, {after, kPage});
    if (rows.empty()) break;
    std::vector<RunEvent> events;
    events.reserve(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      events.push_back(RunEvent{rows.Text(r, 4), rows.Text(r, 5), rows.Text(r, 6), rows.Text(r, 7),
                                EventMark{rows.Int(r, 3), rows.Int(r, 1), rows.Int(r, 2)}});
    }
    ApplyEventsToRuns(session, events);
    after = rows.Int(rows.size() - 1, 0);
  }
}

std::vector<SchemaStep> Steps() {
  std::vector<SchemaStep> steps;
  steps.push_back(
      {1,
       {
           Both("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)"),
           WithKey("CREATE TABLE IF NOT EXISTS events (",
                   ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL, cid TEXT NOT NULL, csid TEXT NOT NULL,"
                   " event TEXT NOT NULL)"),
           Both("CREATE INDEX IF NOT EXISTS events_received_at ON events (received_at_ms)"),
           Both("CREATE INDEX IF NOT EXISTS events_cid ON events (cid)"),
           WithKey("CREATE TABLE IF NOT EXISTS repair_reports (",
                   ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL, file_name TEXT NOT NULL,"
                   " os_version TEXT NOT NULL, file_length TEXT NOT NULL, target TEXT NOT NULL)"),
           Both("CREATE INDEX IF NOT EXISTS repair_reports_received_at ON repair_reports (received_at_ms)"),
           WithKey("CREATE TABLE IF NOT EXISTS rejections (",
                   ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL, status INTEGER NOT NULL)"),
           Both("CREATE INDEX IF NOT EXISTS rejections_received_at ON rejections (received_at_ms)"),
       },
       nullptr});
  steps.push_back(
      {2,
       {
           // Events and repair reports get their record ids; version 1's rows keep their ids as
           // numbers within epoch 0, which no journal draws.
           WithKey("CREATE TABLE events_v2 (",
                   ", origin BIGINT NOT NULL, seq BIGINT NOT NULL, received_at_ms BIGINT NOT NULL,"
                   " peer TEXT NOT NULL, cid TEXT NOT NULL, csid TEXT NOT NULL, event TEXT NOT NULL,"
                   " extra TEXT NOT NULL, CHECK (length(cid) <= 64 AND length(csid) <= 64"
                   " AND length(event) <= 72 AND length(extra) <= 64))"),
           Both("INSERT INTO events_v2 (id, origin, seq, received_at_ms, peer, cid, csid, event, extra)"
                " SELECT id, 0, id, received_at_ms, peer, cid, csid, event, '' FROM events"),
           Both("DROP TABLE events"),
           Both("ALTER TABLE events_v2 RENAME TO events"),
           ContinueSequence("events"),
           Both("CREATE UNIQUE INDEX events_record ON events (origin, seq)"),
           Both("CREATE INDEX events_received_at ON events (received_at_ms, id)"),
           Both("CREATE INDEX events_cid ON events (cid, received_at_ms, id)"),
           // The raw request target is no longer kept.
           WithKey("CREATE TABLE repair_reports_v2 (",
                   ", origin BIGINT NOT NULL, seq BIGINT NOT NULL, received_at_ms BIGINT NOT NULL,"
                   " peer TEXT NOT NULL, file_name TEXT NOT NULL, os_version TEXT NOT NULL,"
                   " file_length TEXT NOT NULL)"),
           Both("INSERT INTO repair_reports_v2 (id, origin, seq, received_at_ms, peer, file_name, os_version,"
                " file_length) SELECT id, 0, id, received_at_ms, peer, file_name, os_version, file_length"
                " FROM repair_reports"),
           Both("DROP TABLE repair_reports"),
           Both("ALTER TABLE repair_reports_v2 RENAME TO repair_reports"),
           ContinueSequence("repair_reports"),
           Both("CREATE UNIQUE INDEX repair_reports_record ON repair_reports (origin, seq)"),
           Both("CREATE INDEX repair_reports_received_at ON repair_reports (received_at_ms, id)"),
           // Rejections: a count per minute and reason instead of a row per request.
           WithKey("CREATE TABLE rejections_v2 (",
                   ", origin BIGINT NOT NULL, seq BIGINT NOT NULL, minute_start_ms BIGINT NOT NULL,"
                   " reason TEXT NOT NULL, requests BIGINT NOT NULL)"),
           Both("INSERT INTO rejections_v2 (origin, seq, minute_start_ms, reason, requests)"
                " SELECT 0, min(id), (received_at_ms / 60000) * 60000, CAST(status AS TEXT), count(*)"
                " FROM rejections GROUP BY (received_at_ms / 60000) * 60000, CAST(status AS TEXT)"),
           Both("DROP TABLE rejections"),
           Both("ALTER TABLE rejections_v2 RENAME TO rejections"),
           Both("CREATE UNIQUE INDEX rejections_record ON rejections (origin, seq)"),
           Both("CREATE INDEX rejections_minute ON rejections (minute_start_ms)"),
           // Run health, kept as events arrive. A session run is keyed (cid, csid, 0, 0); a run without a
           // session by its one event's record id in solo_origin and solo_seq.
           Both("CREATE TABLE runs (cid TEXT NOT NULL, csid TEXT NOT NULL, solo_origin BIGINT NOT NULL,"
                " solo_seq BIGINT NOT NULL, first_day_ms BIGINT NOT NULL, first_at_ms BIGINT NOT NULL,"
                " last_at_ms BIGINT NOT NULL, events BIGINT NOT NULL, state TEXT NOT NULL, outcome TEXT NOT NULL,"
                " outcome_at_ms BIGINT NOT NULL, outcome_origin BIGINT NOT NULL, outcome_seq BIGINT NOT NULL,"
                " never_got INTEGER NOT NULL, release TEXT NOT NULL, release_at_ms BIGINT NOT NULL,"
                " release_origin BIGINT NOT NULL, release_seq BIGINT NOT NULL,"
                " PRIMARY KEY (cid, csid, solo_origin, solo_seq))"),
           Both("CREATE INDEX runs_first_at ON runs (first_at_ms)"),
           Both("CREATE INDEX runs_cid ON runs (cid, first_at_ms, csid, solo_origin, solo_seq)"),
           Both("CREATE TABLE run_days (day_start_ms BIGINT NOT NULL, state TEXT NOT NULL, runs BIGINT NOT NULL,"
                " PRIMARY KEY (day_start_ms, state))"),
           Both("CREATE TABLE clients (cid TEXT NOT NULL PRIMARY KEY, events BIGINT NOT NULL,"
                " first_at_ms BIGINT NOT NULL, last_at_ms BIGINT NOT NULL)"),
           Both("CREATE TABLE client_states (cid TEXT NOT NULL, state TEXT NOT NULL, runs BIGINT NOT NULL,"
                " PRIMARY KEY (cid, state))"),
           Both("CREATE TABLE repair_days (day_start_ms BIGINT NOT NULL, file_name TEXT NOT NULL,"
                " reports BIGINT NOT NULL, last_at_ms BIGINT NOT NULL, PRIMARY KEY (day_start_ms, file_name))"),
           Both("CREATE TABLE repair_files (file_name TEXT NOT NULL PRIMARY KEY, reports BIGINT NOT NULL,"
                " last_at_ms BIGINT NOT NULL)"),
           Both("CREATE INDEX repair_files_reports ON repair_files (reports, file_name)"),
           Both("CREATE TABLE rejection_days (day_start_ms BIGINT NOT NULL, reason TEXT NOT NULL,"
                " requests BIGINT NOT NULL, PRIMARY KEY (day_start_ms, reason))"),
           // The totals of what version 1 stored.
           Both("INSERT INTO clients (cid, events, first_at_ms, last_at_ms)"
                " SELECT cid, count(*), min(received_at_ms), max(received_at_ms) FROM events GROUP BY cid"),
           Both("INSERT INTO repair_days (day_start_ms, file_name, reports, last_at_ms)"
                " SELECT (received_at_ms / 86400000) * 86400000, file_name, count(*), max(received_at_ms)"
                " FROM repair_reports GROUP BY (received_at_ms / 86400000) * 86400000, file_name"),
           Both("INSERT INTO repair_files (file_name, reports, last_at_ms)"
                " SELECT file_name, count(*), max(received_at_ms) FROM repair_reports GROUP BY file_name"),
           Both("INSERT INTO rejection_days (day_start_ms, reason, requests)"
                " SELECT (minute_start_ms / 86400000) * 86400000, reason, sum(requests) FROM rejections"
                " GROUP BY (minute_start_ms / 86400000) * 86400000, reason"),
       },
       // The runs of version 1's events are computed after the last step (see MigrateSchema), when
       // every table they count in exists.
       nullptr});
  steps.push_back(
      {3,
       {
           // One row per uploaded dump; its bytes are a file in the dump folder, named here, never by
           // the sender. An unreadable dump has readable = 0, its reason in problem, and the group
           // 'unreadable'.
           WithKey("CREATE TABLE crashes (",
                   ", received_at_ms BIGINT NOT NULL, peer TEXT NOT NULL, cid TEXT NOT NULL, csid TEXT NOT NULL,"
                   " product TEXT NOT NULL, version TEXT NOT NULL, dump_file TEXT NOT NULL UNIQUE,"
                   " dump_bytes BIGINT NOT NULL, readable INTEGER NOT NULL, problem TEXT NOT NULL,"
                   " signature_id TEXT NOT NULL, frames TEXT NOT NULL, os TEXT NOT NULL, cpu TEXT NOT NULL)"),
           Both("CREATE INDEX crashes_group ON crashes (signature_id, received_at_ms, id)"),
           // Groups by signature, kept as dumps arrive, so that the crash page reads a row per group.
           Both("CREATE TABLE crash_groups (signature_id TEXT NOT NULL PRIMARY KEY, signature TEXT NOT NULL,"
                " module TEXT NOT NULL, module_version TEXT NOT NULL, code BIGINT NOT NULL, dumps BIGINT NOT NULL,"
                " clients BIGINT NOT NULL, first_at_ms BIGINT NOT NULL, last_at_ms BIGINT NOT NULL)"),
           Both("CREATE INDEX crash_groups_dumps ON crash_groups (dumps, signature_id)"),
           Both("CREATE TABLE crash_group_clients (signature_id TEXT NOT NULL, cid TEXT NOT NULL,"
                " PRIMARY KEY (signature_id, cid))"),
           Both("CREATE TABLE crash_group_releases (signature_id TEXT NOT NULL, release TEXT NOT NULL,"
                " dumps BIGINT NOT NULL, PRIMARY KEY (signature_id, release))"),
       },
       nullptr});
  steps.push_back(
      {4,
       {
           // Runs per hour (with their release) and per day and release, and per release for all time,
           // so that a window's partial days and the release table read totals rather than runs.
           Both("CREATE TABLE run_hours (hour_start_ms BIGINT NOT NULL, release TEXT NOT NULL, state TEXT NOT NULL,"
                " runs BIGINT NOT NULL, PRIMARY KEY (hour_start_ms, release, state))"),
           Both("CREATE TABLE release_days (day_start_ms BIGINT NOT NULL, release TEXT NOT NULL,"
                " state TEXT NOT NULL, runs BIGINT NOT NULL, PRIMARY KEY (day_start_ms, release, state))"),
           Both("CREATE TABLE release_states (release TEXT NOT NULL, state TEXT NOT NULL, runs BIGINT NOT NULL,"
                " PRIMARY KEY (release, state))"),
           // A window's edges count runs by state and release from this index alone.
           Both("DROP INDEX runs_first_at"),
           Both("CREATE INDEX runs_first_at ON runs (first_at_ms, state, release)"),
           // The totals of the runs version 3 kept (first times are never before 1970: the division floors).
           Both("INSERT INTO run_hours (hour_start_ms, release, state, runs)"
                " SELECT (first_at_ms / 3600000) * 3600000, release, state, count(*) FROM runs"
                " GROUP BY first_at_ms / 3600000, release, state"),
           Both("INSERT INTO release_days (day_start_ms, release, state, runs)"
                " SELECT first_day_ms, release, state, count(*) FROM runs GROUP BY first_day_ms, release, state"),
           Both("INSERT INTO release_states (release, state, runs)"
                " SELECT release, state, count(*) FROM runs GROUP BY release, state"),
       },
       nullptr});
  steps.push_back(
      {5,
       {
           // Retention finds the runs, clients and repaired files whose last event is older than its window
           // by these, a batch at a time from the oldest, without reading the rest.
           Both("CREATE INDEX IF NOT EXISTS runs_last_at ON runs (last_at_ms)"),
           Both("CREATE INDEX IF NOT EXISTS clients_last_at ON clients (last_at_ms)"),
           Both("CREATE INDEX IF NOT EXISTS repair_files_last_at ON repair_files (last_at_ms)"),
       },
       nullptr});
  steps.push_back(
      {6,
       {
           // A dump's file may go (the quota, retention, the per-group cap) while its row and its
           // group's counts stay: the time it went, 0 while it is kept.
           Both("ALTER TABLE crashes ADD COLUMN dump_dropped_at_ms BIGINT NOT NULL DEFAULT 0"),
           // The oldest kept files, for the quota and retention, and a group's kept files, for the
           // per-group cap and the unreadable dumps' share.
           Both("CREATE INDEX crashes_kept ON crashes (dump_dropped_at_ms, received_at_ms, id)"),
           Both("CREATE INDEX crashes_group_kept ON crashes (signature_id, dump_dropped_at_ms, received_at_ms, id)"),
       },
       nullptr});
  steps.push_back(
      {7,
       {
           // A dump's frames as the unwinder and the symbolizer found them (JSON), and the function that
           // names a group of symbolicated dumps (empty for a group by offset).
           Both("ALTER TABLE crashes ADD COLUMN stack TEXT NOT NULL DEFAULT ''"),
           Both("ALTER TABLE crash_groups ADD COLUMN function_name TEXT NOT NULL DEFAULT ''"),
           // The code and debug ids of each dump's modules: symbols that arrive later find their dumps.
           Both("CREATE TABLE crash_modules (module_id TEXT NOT NULL, crash_id BIGINT NOT NULL,"
                " PRIMARY KEY (module_id, crash_id))"),
           // Dumps waiting for their analysis, claimed by a collector until claimed_until_ms; any collector
           // sharing the database may take one whose lease ran out.
           Both("CREATE TABLE crash_jobs (crash_id BIGINT NOT NULL PRIMARY KEY, claimed_until_ms BIGINT NOT NULL)"),
           Both("CREATE INDEX crash_jobs_claimed ON crash_jobs (claimed_until_ms, crash_id)"),
           // A group whose dumps all moved to another keeps its id working as a link to that one.
           Both("CREATE TABLE crash_group_moves (old_id TEXT NOT NULL PRIMARY KEY, new_id TEXT NOT NULL)"),
       },
       nullptr});
  steps.push_back(
      {8,
       {
           // Where a team stands with each group; every group stored so far is unresolved.
           Both("ALTER TABLE crash_groups ADD COLUMN state TEXT NOT NULL DEFAULT 'unresolved'"),
           Both("ALTER TABLE crash_groups ADD COLUMN resolved_in TEXT NOT NULL DEFAULT ''"),
           Both("ALTER TABLE crash_groups ADD COLUMN release_named INTEGER NOT NULL DEFAULT 0"),
           Both("ALTER TABLE crash_groups ADD COLUMN regressed_in TEXT NOT NULL DEFAULT ''"),
           // The crashes page lists one state at a time, most dumps first.
           Both("CREATE INDEX crash_groups_state ON crash_groups (state, dumps, signature_id)"),
           // Every change of a group's state: a person's, or a dump's that reopened it (cause).
           WithKey("CREATE TABLE crash_group_history (",
                   ", signature_id TEXT NOT NULL, at_ms BIGINT NOT NULL, old_state TEXT NOT NULL,"
                   " new_state TEXT NOT NULL, release TEXT NOT NULL, cause TEXT NOT NULL)"),
           Both("CREATE INDEX crash_group_history_group ON crash_group_history (signature_id, at_ms, id)"),
       },
       nullptr});
  steps.push_back(
      {9,
       {
           // A dump the crash worker will analyse has its group's state rule and alerts decided where the
           // analysis lands it, not in the offset group of its upload; the dumps stored before were
           // decided at intake.
           Both("ALTER TABLE crashes ADD COLUMN group_pending INTEGER NOT NULL DEFAULT 0"),
           // Whether a group's first dump has been decided (and its new-group alert raised): a group that
           // only held dumps on their way to another never was. The groups stored before were.
           Both("ALTER TABLE crash_groups ADD COLUMN announced INTEGER NOT NULL DEFAULT 1"),
           // The alerts a collector sharing the database has sent, by kind and subject, so that each
           // goes out once per window whichever collector raises it; rows past the window are deleted.
           Both("CREATE TABLE alert_claims (kind TEXT NOT NULL, subject TEXT NOT NULL, at_ms BIGINT NOT NULL,"
                " PRIMARY KEY (kind, subject))"),
           Both("CREATE INDEX alert_claims_at ON alert_claims (at_ms)"),
       },
       nullptr});
  steps.push_back(
      {10,
       {
           // The release-to-release view finds the groups with dumps from a release, and the
           // regressions a release caused, without reading those of every other release.
           Both("CREATE INDEX crash_group_releases_release ON crash_group_releases (release, signature_id)"),
           Both("CREATE INDEX crash_group_history_release ON crash_group_history (release, signature_id)"),
       },
       nullptr});
  return steps;
}

int64_t CurrentVersion(SqlSession& session) {
  if (session.Run(Query::SchemaTableExists, {}).Int(0, 0) == 0) return 0;
  return session.Run(Query::SchemaVersion, {}).Int(0, 0);
}

void RefuseNewer(int64_t current) {
  if (current > kSchemaVersion) {
    throw SchemaTooNewError(ErrorClass::Schema, "the database's schema is version " + std::to_string(current) +
                                                    ", newer than this collector knows (" +
                                                    std::to_string(kSchemaVersion) + "): use a newer qora-collector");
  }
}

}  // namespace

void MigrateSchema(SqlSession& session) {
  SqlTransaction transaction(session, TransactionKind::Write);
  session.Run(Query::LockSchema, {});
  const int64_t current = CurrentVersion(session);
  RefuseNewer(current);
  if (current == kSchemaVersion) return;  // rolled back: nothing was written
  session.Run(Query::NoStatementTimeout, {});  // a large history may take a while to migrate
  for (const SchemaStep& step : Steps()) {
    if (step.version <= current) continue;
    for (const SchemaStatement& statement : step.statements) {
      const std::string& sql = session.dialect() == SqlDialect::Sqlite ? statement.sqlite : statement.postgres;
      if (!sql.empty()) session.Execute(sql);
    }
    if (step.after) step.after(session);
    session.Run(Query::RecordSchemaVersion, {step.version});
  }
  // Version 1 kept no runs: they are computed from its events through the same merge as live events,
  // into every table the current schema counts runs in (the steps' copies from runs found none).
  if (current == 1) ComputeRunsOfStoredEvents(session);
  transaction.Commit();
}

void CheckSchema(SqlSession& session) {
  SqlTransaction transaction(session, TransactionKind::Read);
  const int64_t current = CurrentVersion(session);
  RefuseNewer(current);
  if (current < kSchemaVersion) {
    throw StoreError(ErrorClass::Schema, "the database's schema is version " + std::to_string(current) +
                                             ", older than this collector reads (" + std::to_string(kSchemaVersion) +
                                             "): the writer migrates it at start");
  }
  transaction.Commit();
}

}  // namespace qora::collector
