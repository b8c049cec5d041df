#include "reporting/win/session_wait.h"

#include "client/win/poll_client.h"
#include "log/win/log.h"
#include "reporting/win/session_file.h"

namespace qora {
namespace {

constexpr uint32_t kSessionWaitTries = 300;

bool IsUnknown(const SessionIdText& id) { return id.chars[0] == '0' && id.chars[1] == 0; }

}  // namespace

SessionWaitEnding WaitForClientSession(MonitoredClient& client, uint32_t unitMillis, ClientSession& session,
                                       ClientStatus& status) {
  CopyBounded(session.csid, "0");
  CopyBounded(session.cid, "0");
  status = ClientStatus::StillRunning;
  for (uint32_t tries = 0; tries < kSessionWaitTries; ++tries) {
    if (ReadClientSession(session)) {
      break;
    }
    status = PollClientStatus(client);
    if (status != ClientStatus::StillRunning) {
      break;
    }
    Sleep(unitMillis);
  }

  Log("start: csid:");
  Log(session.csid.chars);
  Log(", cid:");
  Log(session.cid.chars);
  Log("\n");

  if (status != ClientStatus::StillRunning) {
    return SessionWaitEnding::ClientEnded;
  }
  return IsUnknown(session.csid) ? SessionWaitEnding::NeverGot : SessionWaitEnding::GotSession;
}

}  // namespace qora
