#pragma once

// The one seam between the agent's decisions and the system they run on. Every decision of a run (the
// stages, the session wait, the pings, the final report's retries, the restart question, the repair
// offer) is plain code that reaches the world only through this table. The Windows program fills it with
// thin calls (agent/win/windows_platform.cpp); the native tests fill it with a scripted fake that records
// every call.
//
// A plain record of function pointers and one context pointer, handed to every call: no virtual dispatch,
// nothing allocated. The types it names are only declared here, so that every area can use the table
// without this header pulling any area in.

#include <stdint.h>

namespace qora {

enum class ClientStatus : uint32_t;
struct ClientSession;
struct InstallFailureReport;

// A yes/no question in a message box: no owner window, shown top-most, Yes and No buttons.
struct Question {
  const char* text;
  const char* caption;
  bool errorIcon;  // the error icon beside the text; no icon otherwise
};

struct AgentPlatform {
  void* context;

  // One log piece through all of the log's sinks.
  void (*log)(void* context, const char* piece);
  void (*sleep)(void* context, uint32_t millis);
  // The time unit in milliseconds, read afresh on every call.
  uint32_t (*readTimeUnit)(void* context);
  // Shows the question and waits for the answer: true for Yes; No, or a box that cannot be shown, is false.
  bool (*ask)(void* context, const Question& question);

  // The client of the latest launch, held by the supervision record.
  bool (*clientHeld)(void* context);  // whether the record holds the client's process
  void (*terminateClient)(void* context, uint32_t exitCode);  // only while it is held; the result is ignored
  void (*releaseClient)(void* context);  // closes every handle the record holds, leaving the process alone
  void (*launchClient)(void* context);
  ClientStatus (*pollClient)(void* context);
  // The final event's name for a client that vanished without a signal.
  const char* (*classifyDisappearance)(void* context);

  // The client's session file.
  void (*deleteStaleSession)(void* context);
  // One read: true when the client id was found; the identifiers then hold what the read's parse reached.
  bool (*readSession)(void* context, ClientSession& session);

  // One monitor event to the web server: true once the request was handed to the network.
  bool (*submitEvent)(void* context, const char* csid, const char* cid, const char* event);
  const char* webServerHost;  // the host of the monitor events and the repair page, always port 80

  // Checks the install against its manifest (or skips the check when the agent was told to). True when
  // it passed or was skipped; false fills the report with the file on which the check stopped.
  bool (*verifyInstall)(void* context, InstallFailureReport& report);
  void (*readOsVersion)(void* context, uint32_t& major, uint32_t& minor);
  // Opens the URL in the user's browser. The shell's result: above 32 when it was opened.
  uintptr_t (*openUrl)(void* context, const char* url);

  // Optional steps, null in an agent built without them: a crash dump of a client that signalled a
  // crash, taken before the final report, under the run's identifiers as they stand; and the upload of
  // pending dumps at a quiet moment, once a run's client has been reported started and before the agent
  // exits.
  void (*captureCrashDump)(void* context, ClientStatus status, const ClientSession& session);
  void (*uploadPendingDumps)(void* context);
};

}  // namespace qora
