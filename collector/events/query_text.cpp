#include "events/query_text.h"

namespace qora::collector {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size()) {
      const int high = HexValue(text[at + 1]);
      const int low = HexValue(text[at + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        at += 2;
        continue;
      }
    }
    decoded.push_back(text[at]);
  }
  return decoded;
}

std::string_view QueryOf(std::string_view target) {
  const size_t mark = target.find('?');
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

std::vector<std::pair<std::string_view, std::string_view>> SplitQuery(std::string_view query) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  if (query.empty()) return pairs;
  size_t start = 0;
  for (;;) {
    const size_t end = query.find('&', start);
    const std::string_view piece = query.substr(start, end == std::string_view::npos ? end : end - start);
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      pairs.emplace_back(piece, std::string_view());
    } else {
      pairs.emplace_back(piece.substr(0, equals), piece.substr(equals + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pairs;
}

std::vector<std::pair<std::string, std::string>> DecodeQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> decoded;
  for (const auto& [key, value] : SplitQuery(query)) decoded.emplace_back(PercentDecode(key), PercentDecode(value));
  return decoded;
}

}  // namespace qora::collector
