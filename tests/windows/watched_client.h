#pragma once

#include <string>

#include "client/monitored_client.h"

namespace qoratest {

// Starts the sample client with these steps (its records in `work`) and fills the record as a launch
// would: process handle and id, and the three events opened by that id.
bool StartWatchedClient(const std::wstring& work, const std::wstring& steps, qora::MonitoredClient& record);

// Ends the client if it still runs and closes the record's handles.
void ForgetWatchedClient(qora::MonitoredClient& record);

// What `action` adds to the agent's log file. The first piece of the process must already be logged.
template <typename Action>
std::string LoggedBy(Action action);

}  // namespace qoratest

#include "support/files.h"

namespace qoratest {

template <typename Action>
std::string LoggedBy(Action action) {
  const std::string before = ReadFileBytes(AgentLogPath());
  action();
  const std::string after = ReadFileBytes(AgentLogPath());
  return after.compare(0, before.size(), before) == 0 ? after.substr(before.size()) : "log rewritten: " + after;
}

}  // namespace qoratest
