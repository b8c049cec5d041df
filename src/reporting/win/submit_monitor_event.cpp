#include "reporting/win/submit_monitor_event.h"

#include <winsock.h>

#include "log/win/log.h"
#include "reporting/monitor_request.h"
#include "reporting/web_server_host.h"
#include "win/scoped_handle.h"

namespace qora {
namespace {

constexpr u_short kWebServerPort = 80;
constexpr u_short kLingerSeconds = 5;  // closing waits this long for unsent request bytes

bool Connect(SOCKET connection, const hostent& host) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(kWebServerPort);
  CopyMemory(&address.sin_addr, host.h_addr_list[0], sizeof address.sin_addr);
  return connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Looks the host up, connects and sends; with Windows Sockets already started by the caller.
bool SendRequest(const RequestText& request) {
  const hostent* host = gethostbyname(kWebServerHost);
  if (host == NULL || host->h_addrtype != AF_INET || host->h_length != sizeof(in_addr) ||
      host->h_addr_list[0] == NULL) {
    Log("DNS lookup failure\n");
    return false;
  }
  // Closed on every way out; with the linger option the close waits for unsent request bytes.
  ScopedSocket connection(socket(AF_INET, SOCK_STREAM, 0));
  if (!connection.held()) {
    Log("Unable to open socket\n");
    return false;
  }
  linger lingerOption = {};
  lingerOption.l_onoff = 1;
  lingerOption.l_linger = kLingerSeconds;
  setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lingerOption),
             sizeof lingerOption);

  if (!Connect(connection.get(), *host)) {
    Log("connect() failed\n");
    return false;
  }
  const int sent = send(connection.get(), request.chars, lstrlenA(request.chars), 0);
  if (sent == SOCKET_ERROR || sent == 0) {
    Log("send() failed\n");
    return false;
  }
  return true;
}

}  // namespace

bool SubmitMonitorEvent(const char* csid, const char* cid, const char* event, const char* extra) {
  RequestText request;
  Log(BuildMonitorRequest(csid, cid, event, request, extra));
  Log("\n");

  // When Windows Sockets cannot start, the lookup fails and the event ends as a failed lookup. Only
  // a start-up that succeeded is cleaned up.
  WSADATA sockets;
  const bool started = WSAStartup(MAKEWORD(1, 1), &sockets) == 0;
  const bool sent = SendRequest(request);
  if (started) {
    WSACleanup();
  }
  return sent;
}

}  // namespace qora
