#pragma once

#include <cstddef>

namespace qora::collector {

enum class SqlDialect { Sqlite, Postgres };

// Every statement the store runs, by name. Each is written once per dialect, side by side in
// sql_statements.cpp; the code that runs them is one for both. Batches travel as one JSON array
// parameter (an array per row, its fields by position), so that a batch is one statement on either
// database, not one round trip per row.
enum class Query {
  // The schema's own bookkeeping.
  LockSchema,
  SchemaTableExists,
  SchemaVersion,
  RecordSchemaVersion,
  NoStatementTimeout,
  // The writer.
  LockWriters,
  InsertEvents,
  FindSessionRuns,
  UpsertRuns,
  AddRunDays,
  AddClientStates,
  AddRunHours,
  AddReleaseDays,
  AddReleaseStates,
  AddClients,
  InsertRepairs,
  AddRepairDays,
  AddRepairFiles,
  InsertRejections,
  AddRejectionDays,
  EventsAfterId,
  DeleteEventsBefore,
  DeleteRepairsBefore,
  DeleteRejectionsBefore,
  DeleteIdleRunsBefore,
  DeleteIdleClientsBefore,
  DeleteClientStatesOf,
  DeleteIdleRepairFilesBefore,
  // The reader.
  RunDayTotals,
  RunTotals,
  RunHourTotals,
  ClientStateTotals,
  ClientRunTotals,
  RunDaySeries,
  RunHourSeries,
  ClientRunSeries,
  RepairDayCount,
  RepairCount,
  RejectionDayCount,
  RejectionCount,
  RepairFilesAllTime,
  RepairDaysByFile,
  RepairsByFile,
  LatestRepairs,
  LatestEvents,
  LatestClientEvents,
  Clients,
  ClientsAfter,
  ClientRuns,
  ExportEvents,
  ExportClientEvents,
  // Crash dumps: the upload's writer and the crash pages.
  InsertCrash,
  AddCrashGroup,
  AddCrashGroupClient,
  CountCrashGroupClient,
  AddCrashGroupRelease,
  CrashGroups,
  CrashGroupReleases,
  CrashGroup,
  ReleasesOfCrashGroup,
  CrashesOfGroup,
  CrashDumpFile,
  // Crash analysis work that any collector sharing the database may claim, and the regrouping it does.
  InsertCrashModule,
  InsertCrashJob,
  QueueCrashesOfModule,
  CrashJobWaiting,
  ClaimCrashJobs,
  FinishCrashJob,
  CrashToAnalyse,
  SetCrashAnalysis,
  DropFromCrashGroup,
  DropFromCrashGroupRelease,
  DropCrashGroupClient,
  UncountCrashGroupClient,
  DeleteEmptyCrashGroupReleases,
  DeleteCrashGroup,
  RecordCrashGroupMove,
  FollowCrashGroupMoves,
  CrashGroupMovedTo,
  SetCrashGroupFunction,
  KeptDumpTotals,
  OldestKeptDumps,
  OldestKeptDumpsOfGroup,
  SurplusDumpsOfGroup,
  KeptDumpsBefore,
  DropDumpFile,
  // Run health by the release the runs named.
  ReleaseRunTotals,
  ClientReleaseRunTotals,
  ReleaseStateTotals,
  ReleaseDayTotals,
  ReleaseHourTotals,
  // Crash groups by the release they are new in and the releases that reopened them.
  ReleaseRowsOfGroupsIn,
  RegressionsInReleases,
  CrashGroupNames,
  // Crash groups' states and their history.
  GroupStateOf,
  SetGroupState,
  AddGroupHistory,
  GroupHistory,
  KnownReleases,
  GroupsByState,
  CrashGroupsInState,
  CrashGroupReleasesInState,
  // Deciding a dump's group where the crash worker lands it, and what a merge keeps.
  CrashToRecord,
  SettleCrashGroup,
  AnnounceCrashGroup,
  GroupHasHistory,
  MoveGroupHistory,
  // Alerts claimed once per window by whichever collector sharing the database raises them.
  ClaimAlert,
  ForgetAlertClaims,
};
inline constexpr size_t kQueryCount = static_cast<size_t>(Query::ForgetAlertClaims) + 1;

struct StatementText {
  Query query;
  const char* name;  // also the name it is prepared under
  const char* sqlite;
  const char* postgres;
};

const StatementText& TextOf(Query query);
inline const char* SqlOf(Query query, SqlDialect dialect) {
  return dialect == SqlDialect::Sqlite ? TextOf(query).sqlite : TextOf(query).postgres;
}

}  // namespace qora::collector
