#include "crash/upload_request.h"

#include "common/protocol/crash_contract.h"
#include "common/text/format_decimal.h"

namespace qora {
namespace {

const char kBoundaryStem[] = "QORADumpBoundary";
constexpr uint32_t kBoundaryCapacity = sizeof kBoundaryStem + 16;
typedef BoundedText<char, kBoundaryCapacity> BoundaryText;

void AppendHex(BoundaryText& boundary, uint32_t value) {
  const char digits[] = "0123456789abcdef";
  char hex[9];
  for (int i = 7; i >= 0; --i) {
    hex[i] = digits[value & 0xF];
    value >>= 4;
  }
  hex[8] = 0;
  AppendBounded(boundary, hex);
}

// "--<boundary>\r\nContent-Disposition: form-data; name="<name>"" and, for a field, its value.
void AppendPartStart(UploadHeadText& body, const char* boundary, const char* name) {
  AppendBounded(body, "--");
  AppendBounded(body, boundary);
  AppendBounded(body, "\r\nContent-Disposition: form-data; name=\"");
  AppendBounded(body, name);
  AppendBounded(body, "\"");
}

uint32_t AppendField(UploadHeadText& body, const char* boundary, const char* name, const char* value) {
  AppendPartStart(body, boundary, name);
  AppendBounded(body, "\r\n\r\n");
  AppendBounded(body, value);
  return AppendBounded(body, "\r\n");
}

uint32_t Length(const char* text) {
  uint32_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool BuildUpload(const UploadFields& fields, uint32_t dumpBytes, UploadHeadText& head, UploadTailText& tail) {
  BoundaryText boundary;
  CopyBounded(boundary, kBoundaryStem);
  AppendHex(boundary, fields.seedHigh);
  AppendHex(boundary, fields.seedLow);

  UploadHeadText body;
  EmptyText(body);
  AppendField(body, boundary.chars, kUploadCidField, fields.cid);
  AppendField(body, boundary.chars, kUploadCsidField, fields.csid);
  AppendField(body, boundary.chars, kUploadProductField, kUploadProduct);
  AppendField(body, boundary.chars, kUploadVersionField, fields.version);
  AppendPartStart(body, boundary.chars, kUploadDumpField);
  AppendBounded(body, "; filename=\"");
  AppendBounded(body, fields.fileName);
  const uint32_t bodyDone = AppendBounded(body, "\"\r\nContent-Type: application/octet-stream\r\n\r\n");

  EmptyText(tail);
  AppendBounded(tail, "\r\n--");
  AppendBounded(tail, boundary.chars);
  const uint32_t tailDone = AppendBounded(tail, "--\r\n");

  const uint32_t around = Length(body.chars) + Length(tail.chars);
  if (bodyDone != kAppendComplete || tailDone != kAppendComplete || dumpBytes > 0xFFFFFFFFu - around) {
    return false;
  }
  DecimalText contentLength;
  CopyBounded(head, "POST ");
  AppendBounded(head, kCrashUploadPath);
  AppendBounded(head, " HTTP/1.1\r\nHost: ");
  AppendBounded(head, fields.host);
  AppendBounded(head, "\r\nContent-Type: multipart/form-data; boundary=");
  AppendBounded(head, boundary.chars);
  AppendBounded(head, "\r\nContent-Length: ");
  AppendBounded(head, FormatDecimal(around + dumpBytes, contentLength));
  AppendBounded(head, "\r\nConnection: close\r\n\r\n");
  return AppendBounded(head, body.chars) == kAppendComplete;
}

uint32_t ParseAnswerStatus(const char* bytes, uint32_t count) {
  const char kStart[] = "HTTP/";
  const uint32_t startLength = sizeof kStart - 1;
  // "HTTP/" d "." d " " ddd, then a blank or the line's end.
  if (count < startLength + 3 + 1 + 3 + 1) return 0;
  for (uint32_t i = 0; i < startLength; ++i) {
    if (bytes[i] != kStart[i]) return 0;
  }
  const char* at = bytes + startLength;
  if (!IsDigit(at[0]) || at[1] != '.' || !IsDigit(at[2]) || at[3] != ' ') return 0;
  at += 4;
  uint32_t status = 0;
  for (int i = 0; i < 3; ++i) {
    if (!IsDigit(at[i])) return 0;
    status = status * 10 + static_cast<uint32_t>(at[i] - '0');
  }
  if (at[3] != ' ' && at[3] != '\r' && at[3] != '\n') return 0;
  return status;
}

bool UploadAccepted(uint32_t status) { return status >= 200 && status <= 299; }

}  // namespace qora
