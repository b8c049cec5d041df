#pragma once

#include <stdint.h>

namespace qora {

// The diagnostic log. Each call writes one piece through all of its sinks (debugger output, then
// standard output, then the log file) before it returns. Nothing is buffered and nothing is reported.
void Log(const char* text);
void LogWide(const wchar_t* text);  // debugger output and log file only, never standard output
void LogNumber(uint32_t value);
void LogCurrentTime();

// The file sink on its own: the log file in the "QORA" folder of the application-data folder.
void AppendToLogFile(const char* text);

}  // namespace qora
