#include "common/manifest/manifest_line.h"

namespace qora {

void SplitManifestLine(const char* line, ManifestFieldText& crcStr, ManifestFieldText& dataFileRelPath) {
  EmptyText(crcStr);
  EmptyText(dataFileRelPath);
  uint32_t space = 0;
  while (line[space] != 0 && line[space] != ' ') {
    ++space;
  }
  AppendBounded(crcStr, line, space);
  if (line[space] == ' ') {
    AppendBounded(dataFileRelPath, line + space + 1);
  }
}

uint32_t ParseCrcValue(const char* crcStr) {
  uint32_t value = 0;
  for (const char* digit = crcStr; *digit >= '0' && *digit <= '9'; ++digit) {
    value = value * 10u + static_cast<uint32_t>(*digit - '0');  // unsigned: wraps modulo 2^32
  }
  return value;
}

}  // namespace qora
