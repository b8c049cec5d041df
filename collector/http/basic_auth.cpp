#include "http/basic_auth.h"

#include <strings.h>

namespace qora::collector {
namespace {

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool SameInConstantTime(std::string_view given, std::string_view expected) {
  // Runs over the expected bytes only: its length is no secret worth the trouble, the content is.
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char have = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= static_cast<unsigned>(have ^ static_cast<unsigned char>(expected[i]));
  }
  return difference == 0;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string decoded;
  decoded.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + static_cast<size_t>(j)];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // data after padding
      values[j] = Sextet(c);
      if (values[j] < 0) return std::nullopt;
    }
    const unsigned group = (static_cast<unsigned>(values[0]) << 18) | (static_cast<unsigned>(values[1]) << 12) |
                           (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
    decoded += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) decoded += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) decoded += static_cast<char>(group & 0xFF);
  }
  return decoded;
}

bool BasicAuthorizationMatches(std::string_view field, std::string_view user, std::string_view password) {
  const std::string expected = std::string(user) + ":" + std::string(password);
  std::string_view credentials;
  if (field.size() > 6 && strncasecmp(field.data(), "Basic ", 6) == 0) credentials = field.substr(6);
  while (!credentials.empty() && credentials.front() == ' ') credentials.remove_prefix(1);
  const std::optional<std::string> decoded = DecodeBase64(credentials);
  return SameInConstantTime(decoded ? *decoded : std::string_view(), expected) && decoded.has_value();
}

}  // namespace qora::collector
