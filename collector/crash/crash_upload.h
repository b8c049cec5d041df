#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/protocol/crash_contract.h"
#include "crash/multipart_form.h"

namespace qora::collector {

// The upload's path and its form fields are the agent's, as common/protocol/crash_contract.h spells
// them (kCrashUploadPath, kUploadDumpField, kUploadCidField, ...), so the two sides cannot drift apart.
inline constexpr size_t kLongestProduct = 64;

// A crash upload as sent: the dump's bytes (a view into the body) and the fields beside it. cid and
// csid follow the monitor events' rules (empty or at most 64 digits), version is empty or dotted
// digits (at most 64 bytes), product at most 64 printable ASCII bytes. A field the form lacks is
// empty; fields of other names are ignored.
struct CrashUpload {
  std::string_view dump;
  std::string cid;
  std::string csid;
  std::string product;
  std::string version;
};

enum class UploadFault {
  Form,         // the body is not a well-formed multipart form (see `form`)
  NoDump,       // no upload_file_minidump part, or an empty one
  BadField,     // a field breaks its rule
};

struct UploadReading {
  std::optional<CrashUpload> upload;
  UploadFault fault = UploadFault::Form;
  std::optional<MultipartError> form;
  std::string why;  // short text for the answer and the log
};

UploadReading ReadCrashUpload(std::string_view contentType, std::string_view body);

}  // namespace qora::collector
