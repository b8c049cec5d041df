#include "verification/repair_url.h"

#include "common/text/format_decimal.h"

#include "common/protocol/repair_contract.h"

namespace qora {
namespace {

void AppendKey(RepairUrlText& url, const char* separator, const char* key) {
  AppendBounded(url, separator);
  AppendBounded(url, key);
  AppendBounded(url, "=");
}

void AppendFileName(RepairUrlText& url, const char* name) {
  for (const char* at = name; *at != 0; ++at) {
    if (*at == '"') {
      AppendBounded(url, "%22");
    } else {
      AppendBounded(url, at, 1);
    }
  }
}

}  // namespace

const char* BuildRepairUrl(const char* host, const char* failedFileName, uint32_t failedFileLength,
                           uint32_t osMajorVersion, uint32_t osMinorVersion, RepairUrlText& url) {
  DecimalText decimal;
  CopyBounded(url, "http://");
  AppendBounded(url, host);
  AppendBounded(url, kRepairPath);
  AppendKey(url, "?", kFileNameKey);
  AppendFileName(url, failedFileName);
  AppendKey(url, "&", kOsVersionKey);
  AppendBounded(url, FormatDecimal(osMajorVersion, decimal));
  AppendBounded(url, ".");
  AppendBounded(url, FormatDecimal(osMinorVersion, decimal));
  AppendKey(url, "&", kFileLengthKey);
  AppendBounded(url, FormatDecimal(failedFileLength, decimal));
  return url.chars;
}

}  // namespace qora
