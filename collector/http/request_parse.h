#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qora::collector {

// A request head taken apart. Only what the collector acts on is kept; the rest of a field's bytes are
// passed on as sent, for the handler's own checks.
struct ParsedHead {
  std::string method;
  std::string target;  // as sent
  std::string path;    // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> params;   // decoded by DecodeQuery, in order
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, values without blanks around
  bool hasBody = false;          // Content-Length above 0, or any Transfer-Encoding
  bool chunked = false;          // a Transfer-Encoding was given
  std::optional<uint64_t> contentLength;
  // HTTP/1.1 without "close" among its Connection options: the sender may send another request on
  // the same connection. HTTP/1.0 never is.
  bool persistent = false;
};

// Parses a complete head (the request line, the header lines and the empty line, as ScanRequestHead
// found it). Nothing when it is not a well-formed HTTP/1.x request in origin form: a request line of
// three parts, a target that starts with '/', header lines of "name: value" with a token for a name,
// no folded lines, and at most one Content-Length, a plain number.
std::optional<ParsedHead> ParseRequestHead(std::string_view head);

}  // namespace qora::collector
