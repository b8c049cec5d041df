#include "crash/dump_name.h"

namespace qora {
namespace {

const WideChar kDumpSuffix[] = QORA_WIDE(".dmp");
constexpr WideChar kSeparator = '_';

void AppendDigits(DumpNameText& name, uint32_t value, uint32_t width) {
  WideChar digits[11];
  digits[width] = 0;
  for (uint32_t i = width; i > 0; --i) {
    digits[i - 1] = static_cast<WideChar>('0' + value % 10);
    value /= 10;
  }
  AppendBounded(name, digits);
}

void AppendNarrow(DumpNameText& name, const char* text) {
  WideChar one[2] = {0, 0};
  for (; *text != 0; ++text) {
    one[0] = static_cast<WideChar>(static_cast<unsigned char>(*text));
    AppendBounded(name, one);
  }
}

bool IsDigit(WideChar c) { return c >= '0' && c <= '9'; }

// Reads a run of characters that `allowed` accepts, at least `least` and at most `most` of them, up to
// the `end` character, into `text`; `at` then stands behind `end`.
template <uint32_t Capacity>
bool ReadField(const WideChar*& at, bool (*allowed)(WideChar), uint32_t least, uint32_t most, WideChar end,
               BoundedText<char, Capacity>& text) {
  static_assert(Capacity > 0, "room for the terminator");
  uint32_t count = 0;
  for (; *at != 0 && *at != end; ++at, ++count) {
    if (!allowed(*at) || count == most || count + 1 >= Capacity) return false;
    text.chars[count] = static_cast<char>(*at);
  }
  text.chars[count] = 0;
  if (*at != end || count < least) return false;
  ++at;
  return true;
}

bool IsVersionChar(WideChar c) { return IsDigit(c) || c == '.'; }

}  // namespace

const WideChar kDumpNamePattern[] = QORA_WIDE("*.dmp");

void BuildDumpName(const DumpStamp& stamp, const ClientSession& session, const char* version, DumpNameText& name) {
  EmptyText(name);
  AppendDigits(name, stamp.year, 4);
  AppendDigits(name, stamp.month, 2);
  AppendDigits(name, stamp.day, 2);
  AppendDigits(name, stamp.hour, 2);
  AppendDigits(name, stamp.minute, 2);
  AppendDigits(name, stamp.second, 2);
  AppendDigits(name, stamp.millisecond, 3);
  const WideChar separator[2] = {kSeparator, 0};
  AppendBounded(name, separator);
  AppendNarrow(name, session.csid.chars);
  AppendBounded(name, separator);
  AppendNarrow(name, session.cid.chars);
  AppendBounded(name, separator);
  AppendNarrow(name, version);
  AppendBounded(name, kDumpSuffix);
}

bool ParseDumpName(const WideChar* name, DumpNameFields& fields) {
  const WideChar* at = name;
  for (uint32_t i = 0; i < kDumpStampDigits; ++i, ++at) {
    if (!IsDigit(*at)) return false;
  }
  if (*at++ != kSeparator) return false;
  if (!ReadField(at, IsDigit, 1, kLongestId, kSeparator, fields.session.csid)) return false;
  if (!ReadField(at, IsDigit, 1, kLongestId, kSeparator, fields.session.cid)) return false;
  // The rest is the version, which has dots of its own, and the suffix.
  uint32_t rest = 0;
  while (at[rest] != 0) ++rest;
  const uint32_t suffixLength = sizeof kDumpSuffix / sizeof kDumpSuffix[0] - 1;
  if (rest < suffixLength || rest - suffixLength >= kClientVersionCapacity) return false;
  const uint32_t versionLength = rest - suffixLength;
  for (uint32_t i = 0; i < suffixLength; ++i) {
    if (at[versionLength + i] != kDumpSuffix[i]) return false;
  }
  for (uint32_t i = 0; i < versionLength; ++i) {
    if (!IsVersionChar(at[i])) return false;
    fields.version.chars[i] = static_cast<char>(at[i]);
  }
  fields.version.chars[versionLength] = 0;
  return true;
}

bool DumpNameBefore(const WideChar* name, const WideChar* other) {
  for (;; ++name, ++other) {
    if (*name != *other) return *name < *other;
    if (*name == 0) return false;
  }
}

}  // namespace qora
