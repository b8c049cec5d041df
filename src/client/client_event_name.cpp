#include "client/client_event_name.h"

#include "log/format_decimal.h"

namespace qora {

const char kCleanShutdownEventPrefix[] = "QORA_clean_shutdown";
const char kCaughtCrashEventPrefix[] = "QORA_caught_crash";
const char kLastChanceExceptionEventPrefix[] = "QORA_last_chance_exception";

const char* BuildClientEventName(const char* prefix, uint32_t processId, EventNameText& name) {
  DecimalText decimal;
  CopyBounded(name, prefix);
  AppendBounded(name, "-");
  AppendBounded(name, FormatDecimal(processId, decimal));
  return name.chars;
}

}  // namespace qora
