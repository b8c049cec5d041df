#pragma once

#include <string>

#include "client/win/monitored_client.h"

namespace qora::test {

// Starts the sample client with these steps (its records in `work`) and fills the record as a launch
// would: process handle and id, and the three events opened by that id.
bool StartWatchedClient(const std::wstring& work, const std::wstring& steps, qora::MonitoredClient& record);

// Ends the client if it still runs and closes the record's handles.
void ForgetWatchedClient(qora::MonitoredClient& record);

}  // namespace qora::test
