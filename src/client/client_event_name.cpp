#include "client/client_event_name.h"

#include "common/text/format_decimal.h"

namespace qora {

const char* BuildClientEventName(const char* prefix, uint32_t processId, EventNameText& name) {
  DecimalText decimal;
  CopyBounded(name, prefix);
  AppendBounded(name, "-");
  AppendBounded(name, FormatDecimal(processId, decimal));
  return name.chars;
}

}  // namespace qora
