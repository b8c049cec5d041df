#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"

namespace qora {

// One dump's upload, the request that common/protocol/crash_contract.h names, byte for byte:
//
//   POST /crash_upload HTTP/1.1\r\n
//   Host: <host>\r\n
//   Content-Type: multipart/form-data; boundary=<boundary>\r\n
//   Content-Length: <body bytes>\r\n
//   Connection: close\r\n
//   \r\n
//   --<boundary>\r\nContent-Disposition: form-data; name="cid"\r\n\r\n<cid>\r\n
//   --<boundary>\r\nContent-Disposition: form-data; name="csid"\r\n\r\n<csid>\r\n
//   --<boundary>\r\nContent-Disposition: form-data; name="product"\r\n\r\nQORAClient\r\n
//   --<boundary>\r\nContent-Disposition: form-data; name="version"\r\n\r\n<version>\r\n
//   --<boundary>\r\nContent-Disposition: form-data; name="upload_file_minidump"; filename="<file name>"\r\n
//   Content-Type: application/octet-stream\r\n
//   \r\n
//   <the dump's bytes>\r\n
//   --<boundary>--\r\n
//
// The boundary is "QORADumpBoundary" and 16 hexadecimal digits of the two seeds, so that it changes from
// one upload to the next. The head (everything before the dump's bytes) and the tail (everything after)
// are built here; the dump's bytes are streamed between them from the file.
struct UploadFields {
  const char* host;
  const char* csid;
  const char* cid;
  const char* version;
  const char* fileName;
  uint32_t seedHigh;
  uint32_t seedLow;
};

constexpr uint32_t kUploadHeadCapacity = 1536;
typedef BoundedText<char, kUploadHeadCapacity> UploadHeadText;
constexpr uint32_t kUploadTailCapacity = 48;
typedef BoundedText<char, kUploadTailCapacity> UploadTailText;

// Builds the head and the tail around a dump of `dumpBytes` bytes. False when they do not fit their
// buffers, or the body's length would not fit 32 bits: nothing may then be sent.
bool BuildUpload(const UploadFields& fields, uint32_t dumpBytes, UploadHeadText& head, UploadTailText& tail);

// The status code of an HTTP answer's first bytes ("HTTP/1.1 200 OK\r\n..."): three digits behind
// "HTTP/<digit>.<digit> ", followed by a blank or the line's end. 0 when the bytes are no such line.
uint32_t ParseAnswerStatus(const char* bytes, uint32_t count);

// Whether the web server has taken the dump: any 2xx answer.
bool UploadAccepted(uint32_t status);

}  // namespace qora
