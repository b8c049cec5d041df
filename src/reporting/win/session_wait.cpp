#include "reporting/win/session_wait.h"

#include "client/win/poll_client.h"
#include "log/win/log.h"
#include "reporting/win/session_file.h"

namespace qora {
namespace {

void LogPiece(void*, const char* piece) { Log(piece); }
void SleepMillis(void*, uint32_t millis) { Sleep(millis); }
ClientStatus Poll(void* context) { return PollClientStatus(*static_cast<MonitoredClient*>(context)); }
bool ReadSession(void*, ClientSession& session) { return ReadClientSession(session); }

}  // namespace

SessionWaitEnding WaitForClientSession(MonitoredClient& client, uint32_t unitMillis, ClientSession& session,
                                       ClientStatus& status) {
  AgentPlatform platform = {};
  platform.context = &client;
  platform.log = LogPiece;
  platform.sleep = SleepMillis;
  platform.pollClient = Poll;
  platform.readSession = ReadSession;
  return WaitForClientSession(platform, unitMillis, session, status);
}

}  // namespace qora
