#pragma once

#include <stdint.h>

#include "common/protocol/client_contract.h"
#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kEventNameCapacity = 513;
typedef BoundedText<char, kEventNameCapacity> EventNameText;

// The name under which the agent and the client share one event: the prefix, "-", the process id.
const char* BuildClientEventName(const char* prefix, uint32_t processId, EventNameText& name);

}  // namespace qora
