#include "http/request_head.h"

namespace qora::collector {
namespace {

// A line's length without its ending.
size_t ContentLength(std::string_view received, size_t start, size_t newline) {
  size_t end = newline;
  if (end > start && received[end - 1] == '\r') --end;
  return end - start;
}

}  // namespace

HeadScan ScanRequestHead(std::string_view received) {
  const size_t lineEnd = received.find('\n');
  if (lineEnd == std::string_view::npos) {
    // The ending may still come; the line is too long once more than the limit and a CR are in.
    return {received.size() > kRequestLineLimit + 1 ? HeadState::RequestLineTooLong : HeadState::Incomplete, 0};
  }
  if (ContentLength(received, 0, lineEnd) > kRequestLineLimit) return {HeadState::RequestLineTooLong, 0};
  const size_t headersStart = lineEnd + 1;
  size_t lineStart = headersStart;
  for (;;) {
    const size_t newline = received.find('\n', lineStart);
    if (newline == std::string_view::npos) {
      return {received.size() - headersStart > kHeaderBlockLimit + 1 ? HeadState::HeaderBlockTooLong
                                                                     : HeadState::Incomplete,
              0};
    }
    if (ContentLength(received, lineStart, newline) == 0) return {HeadState::Complete, newline + 1};
    if (newline + 1 - headersStart > kHeaderBlockLimit) return {HeadState::HeaderBlockTooLong, 0};
    lineStart = newline + 1;
  }
}

}  // namespace qora::collector
