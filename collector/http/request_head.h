#pragma once

#include <cstddef>
#include <string_view>

namespace qora::collector {

inline constexpr size_t kRequestLineLimit = 8192;
inline constexpr size_t kHeaderBlockLimit = 8192;
// The most a connection ever buffers before its head is complete or refused.
inline constexpr size_t kHeadBufferLimit = kRequestLineLimit + kHeaderBlockLimit + 4;

enum class HeadState { Incomplete, Complete, RequestLineTooLong, HeaderBlockTooLong };

struct HeadScan {
  HeadState state = HeadState::Incomplete;
  size_t length = 0;  // Complete: the bytes of the request line, the header lines and the empty line
};

// Where the head of an HTTP request ends in the bytes received so far: the request line, any header
// lines and the empty line, each line ending in CRLF or a bare LF. A request line longer than 8 KiB, or
// header lines of more than 8 KiB together, are refused as soon as that is certain.
HeadScan ScanRequestHead(std::string_view received);

}  // namespace qora::collector
