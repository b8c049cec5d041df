#include "common/symbols/symbol_ids.h"

#include <cstdio>

namespace qora::symbols {

namespace {

uint32_t GuidU32(const Guid& guid, size_t at) {
  return uint32_t{guid[at]} | (uint32_t{guid[at + 1]} << 8) | (uint32_t{guid[at + 2]} << 16) |
         (uint32_t{guid[at + 3]} << 24);
}

unsigned GuidU16(const Guid& guid, size_t at) { return unsigned{guid[at]} | (unsigned{guid[at + 1]} << 8); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits, as many as the field is wide; the callers take at most eight.
std::optional<uint32_t> ParseFixedHex(std::string_view text) {
  uint32_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

// 1 to 8 hex digits, the first not a zero unless it is the only one.
std::optional<uint32_t> ParseShortHex(std::string_view text) {
  if (text.empty() || text.size() > 8 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return ParseFixedHex(text);
}

}  // namespace

std::string CodeId(uint32_t timeDateStamp, uint32_t sizeOfImage) {
  char text[24];
  std::snprintf(text, sizeof text, "%08X%x", static_cast<unsigned>(timeDateStamp), static_cast<unsigned>(sizeOfImage));
  return text;
}

std::string DebugId(const Guid& guid, uint32_t age) {
  char text[48];
  std::snprintf(text, sizeof text, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X%X",
                static_cast<unsigned>(GuidU32(guid, 0)), GuidU16(guid, 4), GuidU16(guid, 6), guid[8], guid[9],
                guid[10], guid[11], guid[12], guid[13], guid[14], guid[15], static_cast<unsigned>(age));
  return text;
}

std::optional<CodeIdParts> ParseCodeId(std::string_view text) {
  if (text.size() < 9 || text.size() > 16) return std::nullopt;
  const auto stamp = ParseFixedHex(text.substr(0, 8));
  const auto size = ParseShortHex(text.substr(8));
  if (!stamp || !size) return std::nullopt;
  return CodeIdParts{*stamp, *size};
}

std::optional<DebugIdParts> ParseDebugId(std::string_view text) {
  if (text.size() < 33 || text.size() > 40) return std::nullopt;
  DebugIdParts parts;
  // Back from the text's fields to the bytes as stored, so that DebugId() gives the same text again.
  const auto data1 = ParseFixedHex(text.substr(0, 8));
  const auto data2 = ParseFixedHex(text.substr(8, 4));
  const auto data3 = ParseFixedHex(text.substr(12, 4));
  if (!data1 || !data2 || !data3) return std::nullopt;
  for (size_t i = 0; i < 4; ++i) parts.guid[i] = static_cast<uint8_t>(*data1 >> (8 * i));
  for (size_t i = 0; i < 2; ++i) parts.guid[4 + i] = static_cast<uint8_t>(*data2 >> (8 * i));
  for (size_t i = 0; i < 2; ++i) parts.guid[6 + i] = static_cast<uint8_t>(*data3 >> (8 * i));
  for (size_t i = 0; i < 8; ++i) {
    const auto byte = ParseFixedHex(text.substr(16 + 2 * i, 2));
    if (!byte) return std::nullopt;
    parts.guid[8 + i] = static_cast<uint8_t>(*byte);
  }
  const auto age = ParseShortHex(text.substr(32));
  if (!age) return std::nullopt;
  parts.age = *age;
  return parts;
}

}  // namespace qora::symbols
