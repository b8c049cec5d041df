#pragma once

#include <cstdint>

#include "store/sql_session.h"

namespace qora::collector {

// The schema this collector writes and reads. Version 1 was the first release's: events, repair
// reports with their raw request target, one row per rejected request. Version 2 gives every record
// its record id, keeps the event's release, counts rejections per minute and reason, and adds the
// tables that keep run health as events arrive (runs, run_days, clients, client_states, repair_days,
// repair_files, rejection_days). Version 3 adds the uploaded crash dumps and their groups (crashes,
// crash_groups, crash_group_clients, crash_group_releases). Version 4 adds runs per hour and release
// (run_hours), per day and release (release_days) and per release (release_states). Version 5 indexes
// runs, clients and repair_files by their last event, for retention. Version 6 notes when a dump's
// file was dropped while its row stays (crashes.dump_dropped_at_ms). Version 7 adds the analysis of
// dumps by the unwinder and the symbolizer: their stacks, their groups' functions, the queue of dumps to
// analyse (crash_jobs), their modules' ids (crash_modules) and the ids of groups merged into others.
// Version 8 gives crash groups a state a team sets (state, resolved_in, release_named, regressed_in)
// and keeps every change of it (crash_group_history). Version 9 lets the crash worker decide a dump's
// group state where its analysis lands it (crashes.group_pending, crash_groups.announced) and lets
// collectors sharing the database claim each alert once (alert_claims).
// Version 10 indexes crash_group_releases and crash_group_history by release, for the groups new
// and regressed in each release.
inline constexpr int64_t kSchemaVersion = 10;

// Brings the database up to kSchemaVersion in one transaction under the schema lock, so that
// collectors starting together take turns. Migrating version 1 keeps its events and computes their
// runs and totals. Throws SchemaTooNewError for a database made by a newer collector.
void MigrateSchema(SqlSession& session);

// For readers, which never migrate: throws SchemaTooNewError for a newer schema and StoreError
// (ErrorClass::Schema) for an older one.
void CheckSchema(SqlSession& session);

}  // namespace qora::collector
