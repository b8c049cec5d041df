#include "events/utc_time.h"

#include <cstdio>

namespace qora::collector {
namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly `count` digits at `at`.
bool Digits(std::string_view text, size_t& at, size_t count, int64_t& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool Expect(std::string_view text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

int64_t DayStartMs(int64_t millis) { return FloorDiv(millis, kDayMs) * kDayMs; }
int64_t HourStartMs(int64_t millis) { return FloorDiv(millis, kHourMs) * kHourMs; }

std::string FormatUtcDay(int64_t millis) {
  int64_t y, m, d;
  CivilFromDays(FloorDiv(millis, kDayMs), y, m, d);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return text;
}

std::string FormatUtc(int64_t millis) {
  const int64_t inDay = millis - DayStartMs(millis);
  char text[160];
  std::snprintf(text, sizeof text, "%sT%02lld:%02lld:%02lld.%03lldZ", FormatUtcDay(millis).c_str(),
                static_cast<long long>(inDay / 3600000), static_cast<long long>(inDay / 60000 % 60),
                static_cast<long long>(inDay / 1000 % 60), static_cast<long long>(inDay % 1000));
  return text;
}

std::optional<int64_t> ParseUtc(std::string_view text) {
  size_t at = 0;
  int64_t y, mo, d, h = 0, mi = 0, s = 0, ms = 0;
  if (!Digits(text, at, 4, y) || !Expect(text, at, '-') || !Digits(text, at, 2, mo) || !Expect(text, at, '-') ||
      !Digits(text, at, 2, d)) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    ++at;
    if (!Digits(text, at, 2, h) || !Expect(text, at, ':') || !Digits(text, at, 2, mi)) return std::nullopt;
    if (at < text.size() && text[at] == ':') {
      ++at;
      if (!Digits(text, at, 2, s)) return std::nullopt;
      if (at < text.size() && text[at] == '.') {
        ++at;
        int64_t scale = 100;
        const size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
          ms += (text[at] - '0') * scale;
          scale /= 10;
          ++at;
        }
        if (at == first) return std::nullopt;
      }
    }
    if (h > 23 || mi > 59 || s > 60) return std::nullopt;
  }
  const std::string_view zone = text.substr(at);
  if (!(zone.empty() || zone == "Z" || zone == "+00:00")) return std::nullopt;
  return ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + s * 1000 + ms;
}

}  // namespace qora::collector
