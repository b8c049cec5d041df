#include "verification/repair_url.h"

#include "log/format_decimal.h"

namespace qora {
namespace {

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
  AppendBounded(url, "/corrupt_install.php?file_name=");
  AppendFileName(url, failedFileName);
  AppendBounded(url, "&os_version=");
  AppendBounded(url, FormatDecimal(osMajorVersion, decimal));
  AppendBounded(url, ".");
  AppendBounded(url, FormatDecimal(osMinorVersion, decimal));
  AppendBounded(url, "&file_length=");
  AppendBounded(url, FormatDecimal(failedFileLength, decimal));
  return url.chars;
}

}  // namespace qora
