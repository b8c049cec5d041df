#include "client/win/client_events.h"

namespace qora {

HANDLE OpenClientEvent(const char* prefix, DWORD processId) {
  EventNameText name;
  return CreateEventA(NULL, TRUE, FALSE, BuildClientEventName(prefix, processId, name));
}

}  // namespace qora
