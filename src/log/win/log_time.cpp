#include <windows.h>

#include "log/win/log.h"

namespace qora {

void LogCurrentTime() {
  FILETIME now = {};
  SYSTEMTIME universal = {};
  SYSTEMTIME local = {};
  GetSystemTimeAsFileTime(&now);
  FileTimeToSystemTime(&now, &universal);
  if (!SystemTimeToTzSpecificLocalTime(NULL, &universal, &local)) {
    local = universal;  // without a time zone the clock's own reading is still worth logging
  }

  Log("current time is ");
  LogNumber(local.wHour);
  Log(":");
  LogNumber(local.wMinute);
  Log(":");
  LogNumber(local.wSecond);
  Log(".");
  LogNumber(local.wMilliseconds);
  Log("\n");
}

}  // namespace qora
