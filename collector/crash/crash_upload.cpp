#include "crash/crash_upload.h"

#include <algorithm>

#include "events/monitor_event.h"

namespace qora::collector {
namespace {

bool IsPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

UploadReading Refuse(UploadFault fault, std::string why, std::optional<MultipartError> form = std::nullopt) {
  UploadReading reading;
  reading.fault = fault;
  reading.form = form;
  reading.why = std::move(why);
  return reading;
}

}  // namespace

UploadReading ReadCrashUpload(std::string_view contentType, std::string_view body) {
  MultipartError error = MultipartError::NotMultipart;
  const std::optional<std::string> boundary = FormBoundary(contentType, error);
  if (!boundary) return Refuse(UploadFault::Form, std::string(MultipartErrorText(error)), error);
  const MultipartReading form = ReadMultipartForm(body, *boundary);
  if (form.error) return Refuse(UploadFault::Form, std::string(MultipartErrorText(*form.error)), form.error);

  CrashUpload upload;
  bool hasDump = false;
  for (const FormPart& part : form.parts) {
    if (part.name == kUploadDumpField) {
      upload.dump = part.content;
      hasDump = true;
    } else if (part.name == kUploadCidField) {
      upload.cid = std::string(part.content);
    } else if (part.name == kUploadCsidField) {
      upload.csid = std::string(part.content);
    } else if (part.name == kUploadProductField) {
      upload.product = std::string(part.content.substr(0, kLongestProduct + 1));
    } else if (part.name == kUploadVersionField) {
      upload.version = std::string(part.content.substr(0, kLongestRelease + 1));
    }
  }
  if (!hasDump || upload.dump.empty()) {
    return Refuse(UploadFault::NoDump, std::string("no ") + kUploadDumpField + " part");
  }
  if (!IsValidId(upload.cid)) return Refuse(UploadFault::BadField, "cid must be empty or at most 64 digits");
  if (!IsValidId(upload.csid)) return Refuse(UploadFault::BadField, "csid must be empty or at most 64 digits");
  if (upload.product.size() > kLongestProduct || !IsPrintableAscii(upload.product)) {
    return Refuse(UploadFault::BadField, "product must be at most 64 printable ASCII characters");
  }
  if (!IsValidRelease(upload.version)) {
    return Refuse(UploadFault::BadField, "version must be empty or at most 64 digits and dots");
  }
  UploadReading reading;
  reading.upload = std::move(upload);
  return reading;
}

}  // namespace qora::collector
