#pragma once

#include "client/win/monitored_client.h"
#include "reporting/client_session.h"

namespace qora {

// Writes a minidump of the client, which signalled a crash and is still running, into the dumps folder
// under the run's identifiers and the client's version, then keeps only the newest dumps. Every step is
// logged; true when the dump is written. A failure leaves nothing behind but its log line.
bool CaptureClientDump(const MonitoredClient& client, const ClientSession& session, const char* version);

}  // namespace qora
