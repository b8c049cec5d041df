#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qora::collector {

// "2026-12-16T18:03:12.345Z" for a time in milliseconds since 1970 (UTC).
std::string FormatUtc(int64_t millis);
// "2026-12-16" for the UTC day a time falls in.
std::string FormatUtcDay(int64_t millis);
int64_t DayStartMs(int64_t millis);
int64_t HourStartMs(int64_t millis);
inline constexpr int64_t kDayMs = 86400000;
inline constexpr int64_t kHourMs = 3600000;

// Reads an ISO 8601 time in UTC: a date ("2026-12-16"), or a date and time ("2026-12-16T18:03",
// "...:12", "...:12.345"), optionally ending in "Z" or "+00:00". Nothing for anything else.
std::optional<int64_t> ParseUtc(std::string_view text);

}  // namespace qora::collector
