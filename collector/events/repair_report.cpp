#include "events/repair_report.h"

#include "events/query_text.h"

namespace collector {
namespace {

constexpr std::string_view kFileNameKey = "file_name=";
constexpr std::string_view kOsVersionKey = "&os_version=";
constexpr std::string_view kFileLengthKey = "&file_length=";

}  // namespace

std::optional<RepairReport> ParseRepairQuery(std::string_view query) {
  if (query.substr(0, kFileNameKey.size()) != kFileNameKey) return std::nullopt;
  const std::string_view rest = query.substr(kFileNameKey.size());
  RepairReport report;
  const size_t osAt = rest.rfind(kOsVersionKey);
  if (osAt == std::string_view::npos) {
    report.fileName = PercentDecode(rest);
    return report;
  }
  report.fileName = PercentDecode(rest.substr(0, osAt));
  const std::string_view tail = rest.substr(osAt + kOsVersionKey.size());
  const size_t lengthAt = tail.find(kFileLengthKey);
  report.osVersion = PercentDecode(tail.substr(0, lengthAt));
  if (lengthAt != std::string_view::npos) {
    const std::string_view length = tail.substr(lengthAt + kFileLengthKey.size());
    report.fileLength = PercentDecode(length.substr(0, length.find('&')));
  }
  return report;
}

}  // namespace collector
