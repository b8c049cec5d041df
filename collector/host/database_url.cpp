#include "host/database_url.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qora::collector {

std::string RedactedDatabaseUrl(std::string_view url) {
  std::string shown(url);
  const size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const size_t authorityStart = scheme + 3;
    const size_t authorityEnd = shown.find_first_of("/?#", authorityStart);
    const size_t at = shown.rfind('@', authorityEnd == std::string::npos ? shown.size() : authorityEnd);
    if (at != std::string::npos && at >= authorityStart) {
      const size_t colon = shown.find(':', authorityStart);
      if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // The keyword form, and the query parameter of the URL form.
  for (size_t key = shown.find("password="); key != std::string::npos; key = shown.find("password=", key + 1)) {
    const size_t valueStart = key + 9;
    const size_t valueEnd = shown.find_first_of("& ", valueStart);
    shown.replace(valueStart, (valueEnd == std::string::npos ? shown.size() : valueEnd) - valueStart, "***");
  }
  return shown;
}

std::string FirstLineOfFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw std::runtime_error(path + " has an empty first line");
  return line;
}

}  // namespace qora::collector
