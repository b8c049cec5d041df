// The kit's header beside <winsock2.h>, in the order that QORA_KIT_HEADER_FIRST picks, as a client
// written in C++17 includes them. Built with every warning as an error and no WIN32_LEAN_AND_MEAN of the
// build's own: it compiles or the kit's header clashes with Windows Sockets 2.
#ifdef QORA_KIT_HEADER_FIRST
#include "qora_client_kit.h"
#include <winsock2.h>
#else
#include <winsock2.h>
#include "qora_client_kit.h"
#endif

// Something of each, so that both headers are really used.
int QoraKitBesideWinsockCxx(SOCKET connection, QoraClientEvents& events);
int QoraKitBesideWinsockCxx(SOCKET connection, QoraClientEvents& events) {
  WSADATA sockets;
  if (WSAStartup(MAKEWORD(2, 2), &sockets) != 0) return 0;
  closesocket(connection);
  WSACleanup();
  return QoraOpenClientEvents(&events);
}
