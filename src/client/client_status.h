#pragma once

#include <stdint.h>

namespace qora {

// How a poll found the client, and how a supervised run ended.
enum class ClientStatus : uint32_t {
  StillRunning = 0,
  CaughtCrash = 1,
  LastChanceException = 2,
  Disappeared = 3,
  CleanShutdown = 4,
  InstallCheckFailed = 5,  // only a run returns this, never a poll
};

}  // namespace qora
