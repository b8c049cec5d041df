#include "events/repair_report.h"

#include "events/query_text.h"

namespace qora::collector {
namespace {

const std::string kFileNameField = std::string(kFileNameKey) + "=";
const std::string kOsVersionField = std::string("&") + kOsVersionKey + "=";
const std::string kFileLengthField = std::string("&") + kFileLengthKey + "=";

}  // namespace

std::optional<RepairReport> ParseRepairQuery(std::string_view query) {
  if (query.substr(0, kFileNameField.size()) != kFileNameField) return std::nullopt;
  const std::string_view rest = query.substr(kFileNameField.size());
  RepairReport report;
  const size_t osAt = rest.rfind(kOsVersionField);
  if (osAt == std::string_view::npos) {
    report.fileName = PercentDecode(rest);
    return report;
  }
  report.fileName = PercentDecode(rest.substr(0, osAt));
  const std::string_view tail = rest.substr(osAt + kOsVersionField.size());
  const size_t lengthAt = tail.find(kFileLengthField);
  report.osVersion = PercentDecode(tail.substr(0, lengthAt));
  if (lengthAt != std::string_view::npos) {
    const std::string_view length = tail.substr(lengthAt + kFileLengthField.size());
    report.fileLength = PercentDecode(length.substr(0, length.find('&')));
  }
  return report;
}

}  // namespace qora::collector
