#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

constexpr uint32_t kClientProgramCapacity = 512;
constexpr uint32_t kCommandLineCapacity = 1025;
typedef BoundedText<WideChar, kCommandLineCapacity> CommandLineText;

// The client program used when QORA_QA_PROGRAM names none.
extern const WideChar kDefaultClientProgram[];

// True when the agent's argument goes on to the client. Only the exact text "-showDialog" is held
// back, and only on launches after the first.
bool HandsOnArgument(const WideChar* argument, bool firstLaunch);

// Appends one blank and the argument, unquoted and unescaped; the line is cut at its capacity.
void AppendClientArgument(CommandLineText& commandLine, const WideChar* argument);

}  // namespace qora
