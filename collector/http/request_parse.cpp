#include "http/request_parse.h"

#include <strings.h>

#include "events/query_text.h"

namespace qora::collector {
namespace {

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  for (char allowed : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == allowed) return true;
  }
  return false;
}

bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Visible ASCII only: no blanks, no control bytes, nothing above 0x7E.
bool IsTargetText(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c >= 0x7F) return false;
  }
  return true;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<uint64_t> ReadLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Whether a comma-separated list of tokens (a Connection field) holds `token`, compared without case.
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (SameName(TrimBlanks(list.substr(0, comma)), token)) return true;
    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
  }
  return false;
}

// The next line without its ending (CRLF or a bare LF), advancing past it.
std::string_view NextLine(std::string_view& rest) {
  const size_t newline = rest.find('\n');
  std::string_view line = rest.substr(0, newline);
  rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<ParsedHead> ParseRequestHead(std::string_view head) {
  ParsedHead parsed;
  std::string_view rest = head;
  const std::string_view requestLine = NextLine(rest);
  const size_t firstSpace = requestLine.find(' ');
  const size_t lastSpace = requestLine.rfind(' ');
  if (firstSpace == std::string_view::npos || firstSpace == lastSpace) return std::nullopt;
  const std::string_view method = requestLine.substr(0, firstSpace);
  const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = requestLine.substr(lastSpace + 1);
  if (!IsToken(method) || target.empty() || target.front() != '/' || !IsTargetText(target)) return std::nullopt;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
  parsed.persistent = version == "HTTP/1.1";
  parsed.method = method;
  parsed.target = target;
  parsed.path = PercentDecode(PathOf(target));
  parsed.params = DecodeQuery(QueryOf(target));

  bool sawLength = false;
  for (;;) {
    if (rest.empty()) return std::nullopt;  // no empty line: not a whole head
    const std::string_view line = NextLine(rest);
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) return std::nullopt;  // folds too
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    for (char c : value) {
      if ((c < ' ' && c != '\t') || c == 0x7F) return std::nullopt;
    }
    if (SameName(name, "Content-Length")) {
      if (sawLength) return std::nullopt;  // two lengths: a smuggling attempt or a broken client
      sawLength = true;
      parsed.contentLength = ReadLength(value);
      if (!parsed.contentLength) return std::nullopt;
      if (*parsed.contentLength > 0) parsed.hasBody = true;
    } else if (SameName(name, "Transfer-Encoding")) {
      parsed.hasBody = true;
      parsed.chunked = true;
    } else if (SameName(name, "Connection") && HasToken(value, "close")) {
      parsed.persistent = false;
    }
    parsed.headers.emplace_back(std::string(name), std::string(value));
  }
  return parsed;
}

}  // namespace qora::collector
