#include "store/sql_statements.h"

#include <stdexcept>

namespace qora::collector {
namespace {

// SQLite reads a batch with json_each(?1) and `value ->> N`; PostgreSQL with
// jsonb_array_elements($1::jsonb) and `e ->> N`, cast to its type. Ends of a time range are bound as
// the widest values when open. Sums are cast to BIGINT on PostgreSQL, which would give NUMERIC.
const StatementText kStatements[] = {
    {Query::LockSchema, "lock_schema", "SELECT 1",
     // Any fixed number: collectors starting together take turns at the schema behind it.
     "SELECT pg_advisory_xact_lock(348931046929)"},
    {Query::SchemaTableExists, "schema_table_exists",
     "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'",
     "SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND tablename = 'schema_version'"},
    {Query::SchemaVersion, "schema_version", "SELECT coalesce(max(version), 0) FROM schema_version",
     "SELECT coalesce(max(version), 0) FROM schema_version"},
    {Query::RecordSchemaVersion, "record_schema_version", "INSERT INTO schema_version (version) VALUES (?1)",
     "INSERT INTO schema_version (version) VALUES ($1::bigint)"},
    {Query::NoStatementTimeout, "no_statement_timeout", "SELECT 1",
     "SELECT set_config('statement_timeout', '0', true)"},

    // One writer at a time per database: a batch reads runs, merges and writes them back, and the
    // daily rows it adds to are shared by every writer anyway. SQLite's BEGIN IMMEDIATE is that lock.
    // PostgreSQL plans a batch's look-ups without knowing how many rows its JSON holds, and before
    // autovacuum has counted a fast-growing table; a sequential scan of runs per batch would make
    // every write cost the whole history. The writer's statements are all key look-ups and inserts.
    {Query::LockWriters, "lock_writers", "SELECT 1",
     "SELECT pg_advisory_xact_lock(348931046930), set_config('enable_seqscan', 'off', true)"},
    {Query::InsertEvents, "insert_events",
     "INSERT INTO events (origin, seq, received_at_ms, peer, cid, csid, event, extra) "
     "SELECT value->>0, value->>1, value->>2, value->>3, value->>4, value->>5, value->>6, value->>7 "
     "FROM json_each(?1) WHERE true ORDER BY key "
     "ON CONFLICT (origin, seq) DO NOTHING RETURNING origin, seq",
     "INSERT INTO events (origin, seq, received_at_ms, peer, cid, csid, event, extra) "
     "SELECT (e->>0)::bigint, (e->>1)::bigint, (e->>2)::bigint, e->>3, e->>4, e->>5, e->>6, e->>7 "
     "FROM jsonb_array_elements($1::jsonb) WITH ORDINALITY AS j(e, n) ORDER BY n "
     "ON CONFLICT (origin, seq) DO NOTHING RETURNING origin, seq"},
    {Query::FindSessionRuns, "find_session_runs",
     "SELECT r.cid, r.csid, r.first_at_ms, r.last_at_ms, r.events, r.outcome, r.outcome_at_ms, r.outcome_origin, "
     "r.outcome_seq, r.never_got, r.release, r.release_at_ms, r.release_origin, r.release_seq "
     "FROM json_each(?1) AS k CROSS JOIN runs AS r "
     "WHERE r.cid = k.value->>0 AND r.csid = k.value->>1 AND r.solo_origin = 0 AND r.solo_seq = 0",
     "SELECT r.cid, r.csid, r.first_at_ms, r.last_at_ms, r.events, r.outcome, r.outcome_at_ms, r.outcome_origin, "
     "r.outcome_seq, r.never_got, r.release, r.release_at_ms, r.release_origin, r.release_seq "
     // Lateral, so that each key is one look-up in the primary key, however many runs there are.
     "FROM jsonb_array_elements($1::jsonb) AS k CROSS JOIN LATERAL (SELECT * FROM runs "
     "WHERE runs.cid = k->>0 AND runs.csid = k->>1 AND runs.solo_origin = 0 AND runs.solo_seq = 0 LIMIT 1) AS r"},
    {Query::UpsertRuns, "upsert_runs",
     "INSERT INTO runs (cid, csid, solo_origin, solo_seq, first_day_ms, first_at_ms, last_at_ms, events, state, "
     "outcome, outcome_at_ms, outcome_origin, outcome_seq, never_got, release, release_at_ms, release_origin, "
     "release_seq) "
     "SELECT value->>0, value->>1, value->>2, value->>3, value->>4, value->>5, value->>6, value->>7, value->>8, "
     "value->>9, value->>10, value->>11, value->>12, value->>13, value->>14, value->>15, value->>16, value->>17 "
     "FROM json_each(?1) WHERE true "
     "ON CONFLICT (cid, csid, solo_origin, solo_seq) DO UPDATE SET first_day_ms = excluded.first_day_ms, "
     "first_at_ms = excluded.first_at_ms, last_at_ms = excluded.last_at_ms, events = excluded.events, "
     "state = excluded.state, outcome = excluded.outcome, outcome_at_ms = excluded.outcome_at_ms, "
     "outcome_origin = excluded.outcome_origin, outcome_seq = excluded.outcome_seq, never_got = excluded.never_got, "
     "release = excluded.release, release_at_ms = excluded.release_at_ms, release_origin = excluded.release_origin, "
     "release_seq = excluded.release_seq",
     "INSERT INTO runs (cid, csid, solo_origin, solo_seq, first_day_ms, first_at_ms, last_at_ms, events, state, "
     "outcome, outcome_at_ms, outcome_origin, outcome_seq, never_got, release, release_at_ms, release_origin, "
     "release_seq) "
     "SELECT e->>0, e->>1, (e->>2)::bigint, (e->>3)::bigint, (e->>4)::bigint, (e->>5)::bigint, (e->>6)::bigint, "
     "(e->>7)::bigint, e->>8, e->>9, (e->>10)::bigint, (e->>11)::bigint, (e->>12)::bigint, (e->>13)::integer, "
     "e->>14, (e->>15)::bigint, (e->>16)::bigint, (e->>17)::bigint "
     "FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (cid, csid, solo_origin, solo_seq) DO UPDATE SET first_day_ms = excluded.first_day_ms, "
     "first_at_ms = excluded.first_at_ms, last_at_ms = excluded.last_at_ms, events = excluded.events, "
     "state = excluded.state, outcome = excluded.outcome, outcome_at_ms = excluded.outcome_at_ms, "
     "outcome_origin = excluded.outcome_origin, outcome_seq = excluded.outcome_seq, never_got = excluded.never_got, "
     "release = excluded.release, release_at_ms = excluded.release_at_ms, release_origin = excluded.release_origin, "
     "release_seq = excluded.release_seq"},
    {Query::AddRunDays, "add_run_days",
     "INSERT INTO run_days (day_start_ms, state, runs) SELECT value->>0, value->>1, value->>2 "
     "FROM json_each(?1) WHERE true ON CONFLICT (day_start_ms, state) DO UPDATE SET runs = runs + excluded.runs",
     "INSERT INTO run_days (day_start_ms, state, runs) SELECT (e->>0)::bigint, e->>1, (e->>2)::bigint "
     "FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (day_start_ms, state) DO UPDATE SET runs = run_days.runs + excluded.runs"},
    {Query::AddClientStates, "add_client_states",
     "INSERT INTO client_states (cid, state, runs) SELECT value->>0, value->>1, value->>2 "
     "FROM json_each(?1) WHERE true ON CONFLICT (cid, state) DO UPDATE SET runs = runs + excluded.runs",
     "INSERT INTO client_states (cid, state, runs) SELECT e->>0, e->>1, (e->>2)::bigint "
     "FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (cid, state) DO UPDATE SET runs = client_states.runs + excluded.runs"},
    {Query::AddRunHours, "add_run_hours",
     "INSERT INTO run_hours (hour_start_ms, release, state, runs) SELECT value->>0, value->>1, value->>2, value->>3 "
     "FROM json_each(?1) WHERE true "
     "ON CONFLICT (hour_start_ms, release, state) DO UPDATE SET runs = runs + excluded.runs",
     "INSERT INTO run_hours (hour_start_ms, release, state, runs) SELECT (e->>0)::bigint, e->>1, e->>2, "
     "(e->>3)::bigint FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (hour_start_ms, release, state) DO UPDATE SET runs = run_hours.runs + excluded.runs"},
    {Query::AddReleaseDays, "add_release_days",
     "INSERT INTO release_days (day_start_ms, release, state, runs) SELECT value->>0, value->>1, value->>2, "
     "value->>3 FROM json_each(?1) WHERE true "
     "ON CONFLICT (day_start_ms, release, state) DO UPDATE SET runs = runs + excluded.runs",
     "INSERT INTO release_days (day_start_ms, release, state, runs) SELECT (e->>0)::bigint, e->>1, e->>2, "
     "(e->>3)::bigint FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (day_start_ms, release, state) DO UPDATE SET runs = release_days.runs + excluded.runs"},
    {Query::AddReleaseStates, "add_release_states",
     "INSERT INTO release_states (release, state, runs) SELECT value->>0, value->>1, value->>2 "
     "FROM json_each(?1) WHERE true ON CONFLICT (release, state) DO UPDATE SET runs = runs + excluded.runs",
     "INSERT INTO release_states (release, state, runs) SELECT e->>0, e->>1, (e->>2)::bigint "
     "FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (release, state) DO UPDATE SET runs = release_states.runs + excluded.runs"},
    {Query::AddClients, "add_clients",
     "INSERT INTO clients (cid, events, first_at_ms, last_at_ms) SELECT value->>0, value->>1, value->>2, value->>3 "
     "FROM json_each(?1) WHERE true ON CONFLICT (cid) DO UPDATE SET events = events + excluded.events, "
     "first_at_ms = min(first_at_ms, excluded.first_at_ms), last_at_ms = max(last_at_ms, excluded.last_at_ms)",
     "INSERT INTO clients (cid, events, first_at_ms, last_at_ms) "
     "SELECT e->>0, (e->>1)::bigint, (e->>2)::bigint, (e->>3)::bigint FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (cid) DO UPDATE SET events = clients.events + excluded.events, "
     "first_at_ms = least(clients.first_at_ms, excluded.first_at_ms), "
     "last_at_ms = greatest(clients.last_at_ms, excluded.last_at_ms)"},
    {Query::InsertRepairs, "insert_repairs",
     "INSERT INTO repair_reports (origin, seq, received_at_ms, peer, file_name, os_version, file_length) "
     "SELECT value->>0, value->>1, value->>2, value->>3, value->>4, value->>5, value->>6 "
     "FROM json_each(?1) WHERE true ORDER BY key ON CONFLICT (origin, seq) DO NOTHING RETURNING origin, seq",
     "INSERT INTO repair_reports (origin, seq, received_at_ms, peer, file_name, os_version, file_length) "
     "SELECT (e->>0)::bigint, (e->>1)::bigint, (e->>2)::bigint, e->>3, e->>4, e->>5, e->>6 "
     "FROM jsonb_array_elements($1::jsonb) WITH ORDINALITY AS j(e, n) ORDER BY n "
     "ON CONFLICT (origin, seq) DO NOTHING RETURNING origin, seq"},
    {Query::AddRepairDays, "add_repair_days",
     "INSERT INTO repair_days (day_start_ms, file_name, reports, last_at_ms) "
     "SELECT value->>0, value->>1, value->>2, value->>3 FROM json_each(?1) WHERE true "
     "ON CONFLICT (day_start_ms, file_name) DO UPDATE SET reports = reports + excluded.reports, "
     "last_at_ms = max(last_at_ms, excluded.last_at_ms)",
     "INSERT INTO repair_days (day_start_ms, file_name, reports, last_at_ms) "
     "SELECT (e->>0)::bigint, e->>1, (e->>2)::bigint, (e->>3)::bigint FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (day_start_ms, file_name) DO UPDATE SET reports = repair_days.reports + excluded.reports, "
     "last_at_ms = greatest(repair_days.last_at_ms, excluded.last_at_ms)"},
    {Query::AddRepairFiles, "add_repair_files",
     "INSERT INTO repair_files (file_name, reports, last_at_ms) SELECT value->>0, value->>1, value->>2 "
     "FROM json_each(?1) WHERE true ON CONFLICT (file_name) DO UPDATE SET reports = reports + excluded.reports, "
     "last_at_ms = max(last_at_ms, excluded.last_at_ms)",
     "INSERT INTO repair_files (file_name, reports, last_at_ms) SELECT e->>0, (e->>1)::bigint, (e->>2)::bigint "
     "FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (file_name) DO UPDATE SET reports = repair_files.reports + excluded.reports, "
     "last_at_ms = greatest(repair_files.last_at_ms, excluded.last_at_ms)"},
    {Query::InsertRejections, "insert_rejections",
     "INSERT INTO rejections (origin, seq, minute_start_ms, reason, requests) "
     "SELECT value->>0, value->>1, value->>2, value->>3, value->>4 FROM json_each(?1) WHERE true ORDER BY key "
     "ON CONFLICT (origin, seq) DO NOTHING RETURNING origin, seq",
     "INSERT INTO rejections (origin, seq, minute_start_ms, reason, requests) "
     "SELECT (e->>0)::bigint, (e->>1)::bigint, (e->>2)::bigint, e->>3, (e->>4)::bigint "
     "FROM jsonb_array_elements($1::jsonb) WITH ORDINALITY AS j(e, n) ORDER BY n "
     "ON CONFLICT (origin, seq) DO NOTHING RETURNING origin, seq"},
    {Query::AddRejectionDays, "add_rejection_days",
     "INSERT INTO rejection_days (day_start_ms, reason, requests) SELECT value->>0, value->>1, value->>2 "
     "FROM json_each(?1) WHERE true "
     "ON CONFLICT (day_start_ms, reason) DO UPDATE SET requests = requests + excluded.requests",
     "INSERT INTO rejection_days (day_start_ms, reason, requests) SELECT (e->>0)::bigint, e->>1, (e->>2)::bigint "
     "FROM jsonb_array_elements($1::jsonb) AS e "
     "ON CONFLICT (day_start_ms, reason) DO UPDATE SET requests = rejection_days.requests + excluded.requests"},
    {Query::EventsAfterId, "events_after_id",
     "SELECT id, origin, seq, received_at_ms, cid, csid, event, extra FROM events WHERE id > ?1 ORDER BY id LIMIT ?2",
     "SELECT id, origin, seq, received_at_ms, cid, csid, event, extra FROM events WHERE id > $1::bigint "
     "ORDER BY id LIMIT $2::bigint"},
    {Query::DeleteEventsBefore, "delete_events_before",
     "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE received_at_ms < ?1 ORDER BY received_at_ms "
     "LIMIT ?2) RETURNING id",
     "DELETE FROM events WHERE id IN (SELECT id FROM events WHERE received_at_ms < $1::bigint "
     "ORDER BY received_at_ms LIMIT $2::bigint) RETURNING id"},
    {Query::DeleteRepairsBefore, "delete_repairs_before",
     "DELETE FROM repair_reports WHERE id IN (SELECT id FROM repair_reports WHERE received_at_ms < ?1 "
     "ORDER BY received_at_ms LIMIT ?2) RETURNING id",
     "DELETE FROM repair_reports WHERE id IN (SELECT id FROM repair_reports WHERE received_at_ms < $1::bigint "
     "ORDER BY received_at_ms LIMIT $2::bigint) RETURNING id"},
    {Query::DeleteRejectionsBefore, "delete_rejections_before",
     "DELETE FROM rejections WHERE id IN (SELECT id FROM rejections WHERE minute_start_ms < ?1 "
     "ORDER BY minute_start_ms LIMIT ?2) RETURNING id",
     "DELETE FROM rejections WHERE id IN (SELECT id FROM rejections WHERE minute_start_ms < $1::bigint "
     "ORDER BY minute_start_ms LIMIT $2::bigint) RETURNING id"},
    // Rows kept per run, client and repaired file, once their last event is older than the cutoff: the
    // oldest first, by an index on their last time. On PostgreSQL the batch is picked first as an array
    // (a join would read every old row to find the batch), then each row by its address or key, its
    // time checked again so that a row a writer has just moved forward is never taken for an old one.
    {Query::DeleteIdleRunsBefore, "delete_idle_runs_before",
     "DELETE FROM runs WHERE rowid IN (SELECT rowid FROM runs WHERE last_at_ms < ?1 ORDER BY last_at_ms LIMIT ?2) "
     "RETURNING last_at_ms",
     "DELETE FROM runs WHERE ctid = ANY (ARRAY(SELECT ctid FROM runs WHERE last_at_ms < $1::bigint "
     "ORDER BY last_at_ms LIMIT $2::bigint)) AND last_at_ms < $1::bigint RETURNING last_at_ms"},
    // A client goes only once its runs have: its counts by state go with it, and a run still kept could
    // yet move between states.
    {Query::DeleteIdleClientsBefore, "delete_idle_clients_before",
     "DELETE FROM clients WHERE cid IN (SELECT c.cid FROM clients AS c WHERE c.last_at_ms < ?1 "
     "AND NOT EXISTS (SELECT 1 FROM runs AS r WHERE r.cid = c.cid) ORDER BY c.last_at_ms LIMIT ?2) RETURNING cid",
     "DELETE FROM clients WHERE cid = ANY (ARRAY(SELECT c.cid FROM clients AS c WHERE c.last_at_ms < $1::bigint "
     "AND NOT EXISTS (SELECT 1 FROM runs AS r WHERE r.cid = c.cid) ORDER BY c.last_at_ms LIMIT $2::bigint)) "
     "AND last_at_ms < $1::bigint RETURNING cid"},
    {Query::DeleteClientStatesOf, "delete_client_states_of",
     "DELETE FROM client_states WHERE cid IN (SELECT value FROM json_each(?1)) RETURNING cid",
     "DELETE FROM client_states WHERE cid IN (SELECT jsonb_array_elements_text($1::jsonb)) RETURNING cid"},
    {Query::DeleteIdleRepairFilesBefore, "delete_idle_repair_files_before",
     "DELETE FROM repair_files WHERE file_name IN (SELECT file_name FROM repair_files WHERE last_at_ms < ?1 "
     "ORDER BY last_at_ms LIMIT ?2) RETURNING file_name",
     "DELETE FROM repair_files WHERE file_name = ANY (ARRAY(SELECT file_name FROM repair_files "
     "WHERE last_at_ms < $1::bigint ORDER BY last_at_ms LIMIT $2::bigint)) AND last_at_ms < $1::bigint "
     "RETURNING file_name"},

    // Totals of runs by state: whole days from run_days, the rest from runs by their first event.
    {Query::RunDayTotals, "run_day_totals",
     "SELECT state, sum(runs) FROM run_days WHERE day_start_ms >= ?1 AND day_start_ms < ?2 GROUP BY state",
     "SELECT state, sum(runs)::bigint FROM run_days WHERE day_start_ms >= $1::bigint AND day_start_ms < $2::bigint "
     "GROUP BY state"},
    {Query::RunTotals, "run_totals",
     "SELECT state, count(*) FROM runs WHERE first_at_ms >= ?1 AND first_at_ms < ?2 GROUP BY state",
     "SELECT state, count(*) FROM runs WHERE first_at_ms >= $1::bigint AND first_at_ms < $2::bigint GROUP BY state"},
    {Query::RunHourTotals, "run_hour_totals",
     "SELECT state, sum(runs) FROM run_hours WHERE hour_start_ms >= ?1 AND hour_start_ms < ?2 GROUP BY state",
     "SELECT state, sum(runs)::bigint FROM run_hours WHERE hour_start_ms >= $1::bigint "
     "AND hour_start_ms < $2::bigint GROUP BY state"},
    {Query::ClientStateTotals, "client_state_totals", "SELECT state, runs FROM client_states WHERE cid = ?1",
     "SELECT state, runs FROM client_states WHERE cid = $1"},
    {Query::ClientRunTotals, "client_run_totals",
     "SELECT state, count(*) FROM runs WHERE cid = ?1 AND first_at_ms >= ?2 AND first_at_ms < ?3 GROUP BY state",
     "SELECT state, count(*) FROM runs WHERE cid = $1 AND first_at_ms >= $2::bigint AND first_at_ms < $3::bigint "
     "GROUP BY state"},
    {Query::RunDaySeries, "run_day_series",
     "SELECT day_start_ms, state, runs FROM run_days WHERE day_start_ms >= ?1 AND day_start_ms < ?2 AND runs <> 0",
     "SELECT day_start_ms, state, runs FROM run_days WHERE day_start_ms >= $1::bigint AND day_start_ms < $2::bigint "
     "AND runs <> 0"},
    // Hours are whole hours of received times, never before 1970, so the division floors.
    {Query::RunHourSeries, "run_hour_series",
     "SELECT (hour_start_ms / 86400000) * 86400000, state, sum(runs) FROM run_hours "
     "WHERE hour_start_ms >= ?1 AND hour_start_ms < ?2 GROUP BY hour_start_ms / 86400000, state",
     "SELECT (hour_start_ms / 86400000) * 86400000, state, sum(runs)::bigint FROM run_hours "
     "WHERE hour_start_ms >= $1::bigint AND hour_start_ms < $2::bigint GROUP BY hour_start_ms / 86400000, state"},
    {Query::ClientRunSeries, "client_run_series",
     "SELECT first_day_ms, state, count(*) FROM runs WHERE cid = ?1 AND first_at_ms >= ?2 AND first_at_ms < ?3 "
     "GROUP BY first_day_ms, state",
     "SELECT first_day_ms, state, count(*) FROM runs WHERE cid = $1 AND first_at_ms >= $2::bigint "
     "AND first_at_ms < $3::bigint GROUP BY first_day_ms, state"},
    {Query::RepairDayCount, "repair_day_count",
     "SELECT coalesce(sum(reports), 0) FROM repair_days WHERE day_start_ms >= ?1 AND day_start_ms < ?2",
     "SELECT coalesce(sum(reports), 0)::bigint FROM repair_days WHERE day_start_ms >= $1::bigint "
     "AND day_start_ms < $2::bigint"},
    {Query::RepairCount, "repair_count",
     "SELECT count(*) FROM repair_reports WHERE received_at_ms >= ?1 AND received_at_ms < ?2",
     "SELECT count(*) FROM repair_reports WHERE received_at_ms >= $1::bigint AND received_at_ms < $2::bigint"},
    {Query::RejectionDayCount, "rejection_day_count",
     "SELECT coalesce(sum(requests), 0) FROM rejection_days WHERE day_start_ms >= ?1 AND day_start_ms < ?2",
     "SELECT coalesce(sum(requests), 0)::bigint FROM rejection_days WHERE day_start_ms >= $1::bigint "
     "AND day_start_ms < $2::bigint"},
    {Query::RejectionCount, "rejection_count",
     "SELECT coalesce(sum(requests), 0) FROM rejections WHERE minute_start_ms >= ?1 AND minute_start_ms < ?2",
     "SELECT coalesce(sum(requests), 0)::bigint FROM rejections WHERE minute_start_ms >= $1::bigint "
     "AND minute_start_ms < $2::bigint"},
    {Query::RepairFilesAllTime, "repair_files_all_time",
     "SELECT file_name, reports, last_at_ms FROM repair_files ORDER BY reports DESC, file_name LIMIT ?1",
     "SELECT file_name, reports, last_at_ms FROM repair_files ORDER BY reports DESC, file_name LIMIT $1::bigint"},
    {Query::RepairDaysByFile, "repair_days_by_file",
     "SELECT file_name, sum(reports), max(last_at_ms) FROM repair_days WHERE day_start_ms >= ?1 AND day_start_ms < ?2 "
     "GROUP BY file_name",
     "SELECT file_name, sum(reports)::bigint, max(last_at_ms) FROM repair_days WHERE day_start_ms >= $1::bigint "
     "AND day_start_ms < $2::bigint GROUP BY file_name"},
    {Query::RepairsByFile, "repairs_by_file",
     "SELECT file_name, count(*), max(received_at_ms) FROM repair_reports WHERE received_at_ms >= ?1 "
     "AND received_at_ms < ?2 GROUP BY file_name",
     "SELECT file_name, count(*), max(received_at_ms) FROM repair_reports WHERE received_at_ms >= $1::bigint "
     "AND received_at_ms < $2::bigint GROUP BY file_name"},
    {Query::LatestRepairs, "latest_repairs",
     "SELECT received_at_ms, peer, file_name, os_version, file_length FROM repair_reports "
     "ORDER BY received_at_ms DESC, id DESC LIMIT ?1",
     "SELECT received_at_ms, peer, file_name, os_version, file_length FROM repair_reports "
     "ORDER BY received_at_ms DESC, id DESC LIMIT $1::bigint"},
    // Pages of events, newest first, each page after the (received_at_ms, id) that ended the last one.
    {Query::LatestEvents, "latest_events",
     "SELECT id, received_at_ms, peer, cid, csid, event, extra FROM events WHERE (received_at_ms, id) < (?1, ?2) "
     "ORDER BY received_at_ms DESC, id DESC LIMIT ?3",
     "SELECT id, received_at_ms, peer, cid, csid, event, extra FROM events "
     "WHERE (received_at_ms, id) < ($1::bigint, $2::bigint) ORDER BY received_at_ms DESC, id DESC LIMIT $3::bigint"},
    {Query::LatestClientEvents, "latest_client_events",
     "SELECT id, received_at_ms, peer, cid, csid, event, extra FROM events WHERE cid = ?1 "
     "AND (received_at_ms, id) < (?2, ?3) ORDER BY received_at_ms DESC, id DESC LIMIT ?4",
     "SELECT id, received_at_ms, peer, cid, csid, event, extra FROM events WHERE cid = $1 "
     "AND (received_at_ms, id) < ($2::bigint, $3::bigint) ORDER BY received_at_ms DESC, id DESC LIMIT $4::bigint"},
    // Clients in the order of their ids: the first page, and each page after the last id of the one before.
    {Query::Clients, "clients",
     "SELECT c.cid, c.events, c.first_at_ms, c.last_at_ms, "
     "(SELECT coalesce(sum(s.runs), 0) FROM client_states AS s WHERE s.cid = c.cid) "
     "FROM clients AS c ORDER BY c.cid LIMIT ?1",
     "SELECT c.cid, c.events, c.first_at_ms, c.last_at_ms, "
     "(SELECT coalesce(sum(s.runs), 0)::bigint FROM client_states AS s WHERE s.cid = c.cid) "
     "FROM clients AS c ORDER BY c.cid LIMIT $1::bigint"},
    {Query::ClientsAfter, "clients_after",
     "SELECT c.cid, c.events, c.first_at_ms, c.last_at_ms, "
     "(SELECT coalesce(sum(s.runs), 0) FROM client_states AS s WHERE s.cid = c.cid) "
     "FROM clients AS c WHERE c.cid > ?1 ORDER BY c.cid LIMIT ?2",
     "SELECT c.cid, c.events, c.first_at_ms, c.last_at_ms, "
     "(SELECT coalesce(sum(s.runs), 0)::bigint FROM client_states AS s WHERE s.cid = c.cid) "
     "FROM clients AS c WHERE c.cid > $1 ORDER BY c.cid LIMIT $2::bigint"},
    // One client's runs, newest first, each page after the run that ended the last one.
    {Query::ClientRuns, "client_runs",
     "SELECT csid, solo_origin, solo_seq, first_at_ms, last_at_ms, events, state, release FROM runs "
     "WHERE cid = ?1 AND (?2 = 0 OR (first_at_ms, csid, solo_origin, solo_seq) < (?3, ?4, ?5, ?6)) "
     "ORDER BY first_at_ms DESC, csid DESC, solo_origin DESC, solo_seq DESC LIMIT ?7",
     "SELECT csid, solo_origin, solo_seq, first_at_ms, last_at_ms, events, state, release FROM runs "
     "WHERE cid = $1 AND ($2::integer = 0 OR (first_at_ms, csid, solo_origin, solo_seq) < "
     "($3::bigint, $4, $5::bigint, $6::bigint)) "
     "ORDER BY first_at_ms DESC, csid DESC, solo_origin DESC, solo_seq DESC LIMIT $7::bigint"},
    {Query::ExportEvents, "export_events",
     "SELECT received_at_ms, peer, cid, csid, event, extra FROM events WHERE received_at_ms >= ?1 "
     "AND received_at_ms < ?2 ORDER BY received_at_ms, id",
     "SELECT received_at_ms, peer, cid, csid, event, extra FROM events WHERE received_at_ms >= $1::bigint "
     "AND received_at_ms < $2::bigint ORDER BY received_at_ms, id"},
    {Query::ExportClientEvents, "export_client_events",
     "SELECT received_at_ms, peer, cid, csid, event, extra FROM events WHERE cid = ?1 AND received_at_ms >= ?2 "
     "AND received_at_ms < ?3 ORDER BY received_at_ms, id",
     "SELECT received_at_ms, peer, cid, csid, event, extra FROM events WHERE cid = $1 "
     "AND received_at_ms >= $2::bigint AND received_at_ms < $3::bigint ORDER BY received_at_ms, id"},

    // A dump's row and its group, in one transaction.
    {Query::InsertCrash, "insert_crash",
     "INSERT INTO crashes (received_at_ms, peer, cid, csid, product, version, dump_file, dump_bytes, readable, "
     "problem, signature_id, frames, os, cpu, group_pending) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
     "?12, ?13, ?14, ?15) RETURNING id",
     "INSERT INTO crashes (received_at_ms, peer, cid, csid, product, version, dump_file, dump_bytes, readable, "
     "problem, signature_id, frames, os, cpu, group_pending) VALUES ($1::bigint, $2, $3, $4, $5, $6, $7, $8::bigint, "
     "$9::integer, $10, $11, $12, $13, $14, $15::integer) RETURNING id"},
    {Query::AddCrashGroup, "add_crash_group",
     "INSERT INTO crash_groups (signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, "
     "last_at_ms, announced) VALUES (?1, ?2, ?3, ?4, ?5, 1, 0, ?6, ?6, 0) ON CONFLICT (signature_id) DO UPDATE SET "
     "dumps = dumps + 1, first_at_ms = min(first_at_ms, excluded.first_at_ms), "
     "last_at_ms = max(last_at_ms, excluded.last_at_ms) RETURNING dumps",
     "INSERT INTO crash_groups (signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, "
     "last_at_ms, announced) VALUES ($1, $2, $3, $4, $5::bigint, 1, 0, $6::bigint, $6::bigint, 0) "
     "ON CONFLICT (signature_id) DO UPDATE SET dumps = crash_groups.dumps + 1, "
     "first_at_ms = least(crash_groups.first_at_ms, excluded.first_at_ms), "
     "last_at_ms = greatest(crash_groups.last_at_ms, excluded.last_at_ms) RETURNING dumps"},
    {Query::AddCrashGroupClient, "add_crash_group_client",
     "INSERT INTO crash_group_clients (signature_id, cid) VALUES (?1, ?2) ON CONFLICT DO NOTHING RETURNING cid",
     "INSERT INTO crash_group_clients (signature_id, cid) VALUES ($1, $2) ON CONFLICT DO NOTHING RETURNING cid"},
    {Query::CountCrashGroupClient, "count_crash_group_client",
     "UPDATE crash_groups SET clients = clients + 1 WHERE signature_id = ?1",
     "UPDATE crash_groups SET clients = clients + 1 WHERE signature_id = $1"},
    {Query::AddCrashGroupRelease, "add_crash_group_release",
     "INSERT INTO crash_group_releases (signature_id, release, dumps) VALUES (?1, ?2, 1) "
     "ON CONFLICT (signature_id, release) DO UPDATE SET dumps = dumps + 1",
     "INSERT INTO crash_group_releases (signature_id, release, dumps) VALUES ($1, $2, 1) "
     "ON CONFLICT (signature_id, release) DO UPDATE SET dumps = crash_group_releases.dumps + 1"},
    // Groups by the number of dumps, most first; the releases of the groups on that page.
    {Query::CrashGroups, "crash_groups",
     "SELECT signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, last_at_ms, "
     "function_name, state, resolved_in, release_named, regressed_in "
     "FROM crash_groups ORDER BY dumps DESC, signature_id LIMIT ?1",
     "SELECT signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, last_at_ms, "
     "function_name, state, resolved_in, release_named, regressed_in "
     "FROM crash_groups ORDER BY dumps DESC, signature_id LIMIT $1::bigint"},
    {Query::CrashGroupReleases, "crash_group_releases",
     "SELECT r.signature_id, r.release, r.dumps FROM crash_group_releases AS r WHERE r.signature_id IN "
     "(SELECT signature_id FROM crash_groups ORDER BY dumps DESC, signature_id LIMIT ?1) "
     "ORDER BY r.signature_id, r.dumps DESC, r.release",
     "SELECT r.signature_id, r.release, r.dumps FROM crash_group_releases AS r WHERE r.signature_id IN "
     "(SELECT signature_id FROM crash_groups ORDER BY dumps DESC, signature_id LIMIT $1::bigint) "
     "ORDER BY r.signature_id, r.dumps DESC, r.release"},
    {Query::CrashGroup, "crash_group",
     "SELECT signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, last_at_ms, "
     "function_name, state, resolved_in, release_named, regressed_in "
     "FROM crash_groups WHERE signature_id = ?1",
     "SELECT signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, last_at_ms, "
     "function_name, state, resolved_in, release_named, regressed_in "
     "FROM crash_groups WHERE signature_id = $1"},
    {Query::ReleasesOfCrashGroup, "releases_of_crash_group",
     "SELECT signature_id, release, dumps FROM crash_group_releases WHERE signature_id = ?1 "
     "ORDER BY dumps DESC, release",
     "SELECT signature_id, release, dumps FROM crash_group_releases WHERE signature_id = $1 "
     "ORDER BY dumps DESC, release"},
    // A group's dumps, newest first, each page after the (received_at_ms, id) that ended the last one.
    {Query::CrashesOfGroup, "crashes_of_group",
     "SELECT id, received_at_ms, peer, cid, csid, product, version, dump_bytes, readable, problem, frames, os, cpu, "
     "dump_dropped_at_ms, stack FROM crashes WHERE signature_id = ?1 AND (received_at_ms, id) < (?2, ?3) "
     "ORDER BY received_at_ms DESC, id DESC LIMIT ?4",
     "SELECT id, received_at_ms, peer, cid, csid, product, version, dump_bytes, readable, problem, frames, os, cpu, "
     "dump_dropped_at_ms, stack FROM crashes WHERE signature_id = $1 AND (received_at_ms, id) < ($2::bigint, $3::bigint) "
     "ORDER BY received_at_ms DESC, id DESC LIMIT $4::bigint"},
    {Query::CrashDumpFile, "crash_dump_file",
     "SELECT dump_file, dump_bytes, dump_dropped_at_ms FROM crashes WHERE id = ?1",
     "SELECT dump_file, dump_bytes, dump_dropped_at_ms FROM crashes WHERE id = $1::bigint"},
    // The ids of a dump's modules (code and debug ids), so that symbols stored later find their dumps.
    {Query::InsertCrashModule, "insert_crash_module",
     "INSERT INTO crash_modules (module_id, crash_id) VALUES (?1, ?2) ON CONFLICT DO NOTHING",
     "INSERT INTO crash_modules (module_id, crash_id) VALUES ($1, $2::bigint) ON CONFLICT DO NOTHING"},
    {Query::InsertCrashJob, "insert_crash_job",
     "INSERT INTO crash_jobs (crash_id, claimed_until_ms) VALUES (?1, 0) ON CONFLICT DO NOTHING",
     "INSERT INTO crash_jobs (crash_id, claimed_until_ms) VALUES ($1::bigint, 0) ON CONFLICT DO NOTHING"},
    // A job already claimed is claimed again at once (its lease set to zero), so that the symbols that
    // arrived while a collector worked on it are not missed. A piece at a time, after the crash id that
    // ended the last piece, by the primary key's order: a module of a million dumps never holds the
    // write lock for long.
    {Query::QueueCrashesOfModule, "queue_crashes_of_module",
     "INSERT INTO crash_jobs (crash_id, claimed_until_ms) SELECT crash_id, 0 FROM crash_modules "
     "WHERE module_id = ?1 AND crash_id > ?2 ORDER BY crash_id LIMIT ?3 "
     "ON CONFLICT (crash_id) DO UPDATE SET claimed_until_ms = 0 RETURNING crash_id",
     "INSERT INTO crash_jobs (crash_id, claimed_until_ms) SELECT crash_id, 0 FROM crash_modules "
     "WHERE module_id = $1 AND crash_id > $2::bigint ORDER BY crash_id LIMIT $3::bigint "
     "ON CONFLICT (crash_id) DO UPDATE SET claimed_until_ms = 0 RETURNING crash_id"},
    // A read first, so that an idle collector's look every second takes no write lock.
    {Query::CrashJobWaiting, "crash_job_waiting",
     "SELECT crash_id FROM crash_jobs WHERE claimed_until_ms < ?1 LIMIT 1",
     "SELECT crash_id FROM crash_jobs WHERE claimed_until_ms < $1::bigint LIMIT 1"},
    // A batch of jobs whose lease ran out (or that none held), leased until ?2. PostgreSQL skips the
    // rows another collector is claiming; SQLite's write transaction is the whole database's.
    {Query::ClaimCrashJobs, "claim_crash_jobs",
     "UPDATE crash_jobs SET claimed_until_ms = ?2 WHERE crash_id IN (SELECT crash_id FROM crash_jobs "
     "WHERE claimed_until_ms < ?1 ORDER BY crash_id LIMIT ?3) RETURNING crash_id",
     "UPDATE crash_jobs SET claimed_until_ms = $2::bigint WHERE crash_id IN (SELECT crash_id FROM crash_jobs "
     "WHERE claimed_until_ms < $1::bigint ORDER BY crash_id LIMIT $3::bigint FOR UPDATE SKIP LOCKED) "
     "RETURNING crash_id"},
    // Only the lease this collector holds: a job queued again meanwhile stays for the next claim.
    {Query::FinishCrashJob, "finish_crash_job",
     "DELETE FROM crash_jobs WHERE crash_id = ?1 AND claimed_until_ms = ?2",
     "DELETE FROM crash_jobs WHERE crash_id = $1::bigint AND claimed_until_ms = $2::bigint"},
    {Query::CrashToAnalyse, "crash_to_analyse",
     "SELECT dump_file, signature_id, cid, version, received_at_ms FROM crashes WHERE id = ?1 AND readable = 1",
     "SELECT dump_file, signature_id, cid, version, received_at_ms FROM crashes WHERE id = $1::bigint "
     "AND readable = 1"},
    {Query::SetCrashAnalysis, "set_crash_analysis",
     "UPDATE crashes SET signature_id = ?2, frames = ?3, stack = ?4 WHERE id = ?1",
     "UPDATE crashes SET signature_id = $2, frames = $3, stack = $4 WHERE id = $1::bigint"},
    {Query::DropFromCrashGroup, "drop_from_crash_group",
     "UPDATE crash_groups SET dumps = dumps - 1 WHERE signature_id = ?1 RETURNING dumps",
     "UPDATE crash_groups SET dumps = dumps - 1 WHERE signature_id = $1 RETURNING dumps"},
    {Query::DropFromCrashGroupRelease, "drop_from_crash_group_release",
     "UPDATE crash_group_releases SET dumps = dumps - 1 WHERE signature_id = ?1 AND release = ?2 "
     "RETURNING dumps",
     "UPDATE crash_group_releases SET dumps = dumps - 1 WHERE signature_id = $1 AND release = $2 "
     "RETURNING dumps"},
    // After the crash's row has left the group: the client goes when none of the group's dumps has it.
    {Query::DropCrashGroupClient, "drop_crash_group_client",
     "DELETE FROM crash_group_clients WHERE signature_id = ?1 AND cid = ?2 AND NOT EXISTS "
     "(SELECT 1 FROM crashes WHERE signature_id = ?1 AND cid = ?2) RETURNING cid",
     "DELETE FROM crash_group_clients WHERE signature_id = $1 AND cid = $2 AND NOT EXISTS "
     "(SELECT 1 FROM crashes WHERE signature_id = $1 AND cid = $2) RETURNING cid"},
    {Query::UncountCrashGroupClient, "uncount_crash_group_client",
     "UPDATE crash_groups SET clients = clients - 1 WHERE signature_id = ?1",
     "UPDATE crash_groups SET clients = clients - 1 WHERE signature_id = $1"},
    {Query::DeleteEmptyCrashGroupReleases, "delete_empty_crash_group_releases",
     "DELETE FROM crash_group_releases WHERE signature_id = ?1 AND dumps <= 0",
     "DELETE FROM crash_group_releases WHERE signature_id = $1 AND dumps <= 0"},
    {Query::DeleteCrashGroup, "delete_crash_group", "DELETE FROM crash_groups WHERE signature_id = ?1",
     "DELETE FROM crash_groups WHERE signature_id = $1"},
    {Query::RecordCrashGroupMove, "record_crash_group_move",
     "INSERT INTO crash_group_moves (old_id, new_id) VALUES (?1, ?2) "
     "ON CONFLICT (old_id) DO UPDATE SET new_id = excluded.new_id",
     "INSERT INTO crash_group_moves (old_id, new_id) VALUES ($1, $2) "
     "ON CONFLICT (old_id) DO UPDATE SET new_id = excluded.new_id"},
    // Ids that moved into the group that moves now point on, so that an old link takes one step.
    {Query::FollowCrashGroupMoves, "follow_crash_group_moves",
     "UPDATE crash_group_moves SET new_id = ?2 WHERE new_id = ?1",
     "UPDATE crash_group_moves SET new_id = $2 WHERE new_id = $1"},
    {Query::CrashGroupMovedTo, "crash_group_moved_to", "SELECT new_id FROM crash_group_moves WHERE old_id = ?1",
     "SELECT new_id FROM crash_group_moves WHERE old_id = $1"},
    {Query::SetCrashGroupFunction, "set_crash_group_function",
     "UPDATE crash_groups SET function_name = ?2 WHERE signature_id = ?1",
     "UPDATE crash_groups SET function_name = $2 WHERE signature_id = $1"},
    // The dump files kept, for their limits: all their bytes and the unreadable ones' (at start), the
    // oldest first (of all, of one group, before a time), and a group's beyond its newest `keep`.
    {Query::KeptDumpTotals, "kept_dump_totals",
     "SELECT coalesce(sum(dump_bytes), 0), coalesce(sum(CASE WHEN readable = 0 THEN dump_bytes ELSE 0 END), 0) "
     "FROM crashes WHERE dump_dropped_at_ms = 0",
     "SELECT coalesce(sum(dump_bytes), 0)::bigint, "
     "coalesce(sum(CASE WHEN readable = 0 THEN dump_bytes ELSE 0 END), 0)::bigint "
     "FROM crashes WHERE dump_dropped_at_ms = 0"},
    {Query::OldestKeptDumps, "oldest_kept_dumps",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE dump_dropped_at_ms = 0 "
     "ORDER BY received_at_ms, id LIMIT ?1",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE dump_dropped_at_ms = 0 "
     "ORDER BY received_at_ms, id LIMIT $1::bigint"},
    {Query::OldestKeptDumpsOfGroup, "oldest_kept_dumps_of_group",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE signature_id = ?1 AND dump_dropped_at_ms = 0 "
     "ORDER BY received_at_ms, id LIMIT ?2",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE signature_id = $1 AND dump_dropped_at_ms = 0 "
     "ORDER BY received_at_ms, id LIMIT $2::bigint"},
    {Query::SurplusDumpsOfGroup, "surplus_dumps_of_group",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE signature_id = ?1 AND dump_dropped_at_ms = 0 "
     "ORDER BY received_at_ms DESC, id DESC LIMIT ?3 OFFSET ?2",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE signature_id = $1 AND dump_dropped_at_ms = 0 "
     "ORDER BY received_at_ms DESC, id DESC LIMIT $3::bigint OFFSET $2::bigint"},
    {Query::KeptDumpsBefore, "kept_dumps_before",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE dump_dropped_at_ms = 0 AND received_at_ms < ?1 "
     "ORDER BY received_at_ms, id LIMIT ?2",
     "SELECT id, dump_file, dump_bytes, readable FROM crashes WHERE dump_dropped_at_ms = 0 "
     "AND received_at_ms < $1::bigint ORDER BY received_at_ms, id LIMIT $2::bigint"},
    {Query::DropDumpFile, "drop_dump_file",
     "UPDATE crashes SET dump_dropped_at_ms = ?2 WHERE id = ?1 AND dump_dropped_at_ms = 0",
     "UPDATE crashes SET dump_dropped_at_ms = $2::bigint WHERE id = $1::bigint AND dump_dropped_at_ms = 0"},

    // Runs by release and state, by their first event; the limit bounds the rows however many
    // releases the agents named.
    {Query::ReleaseRunTotals, "release_run_totals",
     "SELECT release, state, count(*) FROM runs WHERE first_at_ms >= ?1 AND first_at_ms < ?2 "
     "GROUP BY release, state ORDER BY release DESC LIMIT ?3",
     "SELECT release, state, count(*) FROM runs WHERE first_at_ms >= $1::bigint AND first_at_ms < $2::bigint "
     "GROUP BY release, state ORDER BY release DESC LIMIT $3::bigint"},
    {Query::ClientReleaseRunTotals, "client_release_run_totals",
     "SELECT release, state, count(*) FROM runs WHERE cid = ?1 AND first_at_ms >= ?2 AND first_at_ms < ?3 "
     "GROUP BY release, state ORDER BY release DESC LIMIT ?4",
     "SELECT release, state, count(*) FROM runs WHERE cid = $1 AND first_at_ms >= $2::bigint "
     "AND first_at_ms < $3::bigint GROUP BY release, state ORDER BY release DESC LIMIT $4::bigint"},
    // The same from the totals: all time, whole days, whole hours.
    {Query::ReleaseStateTotals, "release_state_totals",
     "SELECT release, state, runs FROM release_states WHERE runs <> 0 ORDER BY release DESC LIMIT ?1",
     "SELECT release, state, runs FROM release_states WHERE runs <> 0 ORDER BY release DESC LIMIT $1::bigint"},
    {Query::ReleaseDayTotals, "release_day_totals",
     "SELECT release, state, sum(runs) FROM release_days WHERE day_start_ms >= ?1 AND day_start_ms < ?2 "
     "GROUP BY release, state ORDER BY release DESC LIMIT ?3",
     "SELECT release, state, sum(runs)::bigint FROM release_days WHERE day_start_ms >= $1::bigint "
     "AND day_start_ms < $2::bigint GROUP BY release, state ORDER BY release DESC LIMIT $3::bigint"},
    {Query::ReleaseHourTotals, "release_hour_totals",
     "SELECT release, state, sum(runs) FROM run_hours WHERE hour_start_ms >= ?1 AND hour_start_ms < ?2 "
     "GROUP BY release, state ORDER BY release DESC LIMIT ?3",
     "SELECT release, state, sum(runs)::bigint FROM run_hours WHERE hour_start_ms >= $1::bigint "
     "AND hour_start_ms < $2::bigint GROUP BY release, state ORDER BY release DESC LIMIT $3::bigint"},
    // Every release row with dumps of the announced groups (their first dump decided: a group that only
    // held dumps on their way to another is none) that have a row for any of the releases in ?1, each
    // group's rows together; the reader finds each group's oldest release. The groups come from the
    // index on the release alone (a group with a row but no dumps left there only costs a look), then
    // their own rows by the primary keys. PostgreSQL guesses a JSON list at 100 elements and would scan
    // the whole table for them, so each look-up is a lateral subquery that OFFSET 0 keeps from being
    // joined back into one big join, and the rows are put together by the bytes of the id rather than
    // by the collation: the cost grows with the groups of those releases only.
    {Query::ReleaseRowsOfGroupsIn, "release_rows_of_groups_in",
     "SELECT o.signature_id, o.release, o.dumps FROM crash_group_releases AS o WHERE o.dumps > 0 AND "
     "o.signature_id IN (SELECT g.signature_id FROM crash_groups AS g WHERE g.announced = 1 AND g.signature_id IN "
     "(SELECT r.signature_id FROM crash_group_releases AS r WHERE r.release IN (SELECT value FROM json_each(?1)))) "
     "ORDER BY o.signature_id LIMIT ?2",
     "SELECT o.signature_id, o.release, o.dumps FROM (SELECT DISTINCT r.signature_id "
     "FROM jsonb_array_elements_text($1::jsonb) AS k(release) CROSS JOIN LATERAL (SELECT signature_id "
     "FROM crash_group_releases WHERE release = k.release OFFSET 0) AS r) AS c "
     "CROSS JOIN LATERAL (SELECT signature_id FROM crash_groups WHERE signature_id = c.signature_id "
     "AND announced = 1 OFFSET 0) AS g CROSS JOIN LATERAL (SELECT signature_id, release, dumps "
     "FROM crash_group_releases WHERE signature_id = g.signature_id AND dumps > 0 OFFSET 0) AS o "
     "ORDER BY o.signature_id COLLATE \"C\" LIMIT $2::bigint"},
    // The groups a dump of one of the releases in ?1 reopened: changes from ?3 to ?4 whose cause is like
    // ?5 (a dump), by the history's index on the release, with the group's dumps from that release.
    {Query::RegressionsInReleases, "regressions_in_releases",
     "SELECT h.release, h.signature_id, coalesce(max(r.dumps), 0) FROM crash_group_history AS h "
     "LEFT JOIN crash_group_releases AS r ON r.signature_id = h.signature_id AND r.release = h.release "
     "WHERE h.release IN (SELECT value FROM json_each(?1)) AND h.old_state = ?3 AND h.new_state = ?4 "
     "AND h.cause LIKE ?5 GROUP BY h.release, h.signature_id ORDER BY h.release, h.signature_id LIMIT ?2",
     "SELECT h.release, h.signature_id, coalesce(max(r.dumps), 0)::bigint "
     "FROM jsonb_array_elements_text($1::jsonb) AS k(release) CROSS JOIN LATERAL (SELECT release, signature_id "
     "FROM crash_group_history WHERE release = k.release AND old_state = $3 AND new_state = $4 AND cause LIKE $5 "
     "OFFSET 0) AS h LEFT JOIN crash_group_releases AS r ON r.signature_id = h.signature_id "
     "AND r.release = h.release GROUP BY h.release, h.signature_id ORDER BY h.release, h.signature_id "
     "LIMIT $2::bigint"},
    {Query::CrashGroupNames, "crash_group_names",
     "SELECT signature_id, signature, function_name FROM crash_groups WHERE signature_id IN "
     "(SELECT value FROM json_each(?1))",
     "SELECT g.signature_id, g.signature, g.function_name FROM jsonb_array_elements_text($1::jsonb) AS k(id) "
     "CROSS JOIN LATERAL (SELECT signature_id, signature, function_name FROM crash_groups "
     "WHERE signature_id = k.id OFFSET 0) AS g"},
    // A group's state as a dump or a person finds it, inside the write that changes it. PostgreSQL locks
    // the row, so that of two collectors deciding on one group the second reads what the first wrote
    // (one regression, one new group); SQLite's write transaction already serialises them.
    {Query::GroupStateOf, "group_state_of",
     "SELECT state, resolved_in, release_named, regressed_in, dumps, announced, function_name, signature "
     "FROM crash_groups WHERE signature_id = ?1",
     "SELECT state, resolved_in, release_named, regressed_in, dumps, announced, function_name, signature "
     "FROM crash_groups WHERE signature_id = $1 FOR UPDATE"},
    {Query::SetGroupState, "set_group_state",
     "UPDATE crash_groups SET state = ?2, resolved_in = ?3, release_named = ?4, regressed_in = ?5 "
     "WHERE signature_id = ?1",
     "UPDATE crash_groups SET state = $2, resolved_in = $3, release_named = $4::integer, regressed_in = $5 "
     "WHERE signature_id = $1"},
    {Query::AddGroupHistory, "add_group_history",
     "INSERT INTO crash_group_history (signature_id, at_ms, old_state, new_state, release, cause) "
     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
     "INSERT INTO crash_group_history (signature_id, at_ms, old_state, new_state, release, cause) "
     "VALUES ($1, $2::bigint, $3, $4, $5, $6)"},
    {Query::GroupHistory, "group_history",
     "SELECT at_ms, old_state, new_state, release, cause FROM crash_group_history WHERE signature_id = ?1 "
     "ORDER BY at_ms DESC, id DESC LIMIT ?2",
     "SELECT at_ms, old_state, new_state, release, cause FROM crash_group_history WHERE signature_id = $1 "
     "ORDER BY at_ms DESC, id DESC LIMIT $2::bigint"},
    // Every release named by a run or a dump, for "resolved in every release seen so far".
    {Query::KnownReleases, "known_releases",
     "SELECT release FROM release_states WHERE runs <> 0 UNION SELECT release FROM crash_group_releases LIMIT ?1",
     "SELECT release FROM release_states WHERE runs <> 0 UNION SELECT release FROM crash_group_releases "
     "LIMIT $1::bigint"},
    {Query::GroupsByState, "groups_by_state", "SELECT state, count(*) FROM crash_groups GROUP BY state",
     "SELECT state, count(*)::bigint FROM crash_groups GROUP BY state"},
    {Query::CrashGroupsInState, "crash_groups_in_state",
     "SELECT signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, last_at_ms, "
     "function_name, state, resolved_in, release_named, regressed_in "
     "FROM crash_groups WHERE state = ?2 ORDER BY dumps DESC, signature_id LIMIT ?1",
     "SELECT signature_id, signature, module, module_version, code, dumps, clients, first_at_ms, last_at_ms, "
     "function_name, state, resolved_in, release_named, regressed_in "
     "FROM crash_groups WHERE state = $2 ORDER BY dumps DESC, signature_id LIMIT $1::bigint"},
    {Query::CrashGroupReleasesInState, "crash_group_releases_in_state",
     "SELECT r.signature_id, r.release, r.dumps FROM crash_group_releases AS r WHERE r.signature_id IN "
     "(SELECT signature_id FROM crash_groups WHERE state = ?2 ORDER BY dumps DESC, signature_id LIMIT ?1) "
     "ORDER BY r.signature_id, r.dumps DESC, r.release",
     "SELECT r.signature_id, r.release, r.dumps FROM crash_group_releases AS r WHERE r.signature_id IN "
     "(SELECT signature_id FROM crash_groups WHERE state = $2 ORDER BY dumps DESC, signature_id LIMIT $1::bigint) "
     "ORDER BY r.signature_id, r.dumps DESC, r.release"},
    // The crash row the worker records its analysis in, locked on PostgreSQL: a collector that claimed
    // the same dump again meanwhile waits, and then sees where this one moved it.
    {Query::CrashToRecord, "crash_to_record",
     "SELECT dump_file, signature_id, cid, version, received_at_ms, group_pending FROM crashes "
     "WHERE id = ?1 AND readable = 1",
     "SELECT dump_file, signature_id, cid, version, received_at_ms, group_pending FROM crashes "
     "WHERE id = $1::bigint AND readable = 1 FOR UPDATE"},
    {Query::SettleCrashGroup, "settle_crash_group", "UPDATE crashes SET group_pending = 0 WHERE id = ?1",
     "UPDATE crashes SET group_pending = 0 WHERE id = $1::bigint"},
    {Query::AnnounceCrashGroup, "announce_crash_group",
     "UPDATE crash_groups SET announced = 1 WHERE signature_id = ?1",
     "UPDATE crash_groups SET announced = 1 WHERE signature_id = $1"},
    {Query::GroupHasHistory, "group_has_history",
     "SELECT 1 FROM crash_group_history WHERE signature_id = ?1 LIMIT 1",
     "SELECT 1 FROM crash_group_history WHERE signature_id = $1 LIMIT 1"},
    {Query::MoveGroupHistory, "move_group_history",
     "UPDATE crash_group_history SET signature_id = ?2 WHERE signature_id = ?1",
     "UPDATE crash_group_history SET signature_id = $2 WHERE signature_id = $1"},
    // Claims (kind, subject) at ?3 unless some collector claimed it after ?4 (the window's start): a row
    // comes back only to the claimer. On PostgreSQL a second claimer waits for the first's row.
    {Query::ClaimAlert, "claim_alert",
     "INSERT INTO alert_claims (kind, subject, at_ms) VALUES (?1, ?2, ?3) ON CONFLICT (kind, subject) "
     "DO UPDATE SET at_ms = excluded.at_ms WHERE alert_claims.at_ms <= ?4 RETURNING at_ms",
     "INSERT INTO alert_claims (kind, subject, at_ms) VALUES ($1, $2, $3::bigint) ON CONFLICT (kind, subject) "
     "DO UPDATE SET at_ms = excluded.at_ms WHERE alert_claims.at_ms <= $4::bigint RETURNING at_ms"},
    {Query::ForgetAlertClaims, "forget_alert_claims", "DELETE FROM alert_claims WHERE at_ms <= ?1",
     "DELETE FROM alert_claims WHERE at_ms <= $1::bigint"},
};

static_assert(sizeof kStatements / sizeof kStatements[0] == kQueryCount, "one text pair for every Query");

}  // namespace

const StatementText& TextOf(Query query) {
  const StatementText& text = kStatements[static_cast<size_t>(query)];
  if (text.query != query) throw std::logic_error(std::string("statement table out of order at ") + text.name);
  return text;
}

}  // namespace qora::collector
