#include "reporting/session_wait.h"

namespace qora {
namespace {

bool IsUnknown(const SessionIdText& id) { return id.chars[0] == '0' && id.chars[1] == 0; }

}  // namespace

SessionWaitEnding WaitForClientSession(const AgentPlatform& platform, uint32_t unitMillis, ClientSession& session,
                                       ClientStatus& status) {
  CopyBounded(session.csid, "0");
  CopyBounded(session.cid, "0");
  status = ClientStatus::StillRunning;
  for (uint32_t tries = 0; tries < kSessionWaitTries; ++tries) {
    if (platform.readSession(platform.context, session)) {
      break;
    }
    status = platform.pollClient(platform.context);
    if (status != ClientStatus::StillRunning) {
      break;
    }
    platform.sleep(platform.context, unitMillis);
  }

  platform.log(platform.context, "start: csid:");
  platform.log(platform.context, session.csid.chars);
  platform.log(platform.context, ", cid:");
  platform.log(platform.context, session.cid.chars);
  platform.log(platform.context, "\n");

  if (status != ClientStatus::StillRunning) {
    return SessionWaitEnding::ClientEnded;
  }
  return IsUnknown(session.csid) ? SessionWaitEnding::NeverGot : SessionWaitEnding::GotSession;
}

}  // namespace qora
