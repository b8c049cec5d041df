#include "log/win/log.h"

#include <windows.h>

#include "common/text/format_decimal.h"

namespace qora {
namespace {

// A 16-bit piece is converted to the ANSI code page for the log file in a buffer of this many bytes.
constexpr int kConvertedWideCapacity = 520;

void WriteToStandardOutput(const char* text) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == NULL || output == INVALID_HANDLE_VALUE) {
    return;  // a program without a console usually has no standard output
  }
  DWORD written = 0;
  WriteFile(output, text, static_cast<DWORD>(lstrlenA(text)), &written, NULL);
}

}  // namespace

void Log(const char* text) {
  OutputDebugStringA(text);
  WriteToStandardOutput(text);
  AppendToLogFile(text);
}

void LogWide(const wchar_t* text) {
  OutputDebugStringW(text);
  char converted[kConvertedWideCapacity];
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, converted, kConvertedWideCapacity, NULL, NULL) > 0) {
    AppendToLogFile(converted);
  }
}

void LogNumber(uint32_t value) {
  DecimalText decimal;
  Log(FormatDecimal(value, decimal));
}

}  // namespace qora
