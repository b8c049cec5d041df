// Arbitrary bytes as a Content-Type value and a multipart/form-data body. Beyond the sanitizers'
// checks: what the reader accepts keeps its bounds, every part's content is the body's own bytes and
// sits between two boundaries, and writing the parts out again with the boundary reads back the same.
#include <string>
#include <string_view>

#include "crash/crash_upload.h"
#include "events/monitor_event.h"
#include "crash/multipart_form.h"
#include "fuzz_input.h"

namespace {

using namespace qora::collector;

std::string Rewrite(const MultipartReading& reading, const std::string& boundary) {
  std::string body;
  for (const FormPart& part : reading.parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.fileName) body += "; filename=\"" + *part.fileName + "\"";
    body += "\r\n\r\n";
    body.append(part.content.data(), part.content.size());
    body += "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

bool Quotable(const std::string& text) {
  return text.find_first_of("\"\\\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const std::string contentType = input.Text(200);
  const std::vector<uint8_t> rest = input.Rest();
  const std::string body(rest.begin(), rest.end());

  MultipartError error{};
  const std::optional<std::string> boundary = FormBoundary(contentType, error);
  if (boundary) QORA_REQUIRE(!boundary->empty() && boundary->size() <= kMaxBoundaryBytes);
  const std::string used = boundary ? *boundary : std::string("b");
  const MultipartReading reading = ReadMultipartForm(body, used);
  if (reading.error) {
    QORA_REQUIRE(reading.parts.empty() && !MultipartErrorText(*reading.error).empty());
  } else {
    QORA_REQUIRE(reading.parts.size() <= kMaxFormParts);
    const std::string delimiter = "\r\n--" + used;
    bool rewritable = true;
    for (size_t i = 0; i < reading.parts.size(); ++i) {
      const FormPart& part = reading.parts[i];
      QORA_REQUIRE(!part.name.empty() && part.name.size() <= kMaxFormNameBytes);
      QORA_REQUIRE(!part.fileName || part.fileName->size() <= kMaxFormNameBytes);
      QORA_REQUIRE(part.content.data() >= body.data() &&
                   part.content.data() + part.content.size() <= body.data() + body.size());
      QORA_REQUIRE(part.content.find(delimiter) == std::string_view::npos);
      const size_t end = static_cast<size_t>(part.content.data() - body.data()) + part.content.size();
      QORA_REQUIRE(std::string_view(body).compare(end, delimiter.size(), delimiter) == 0);
      for (size_t j = 0; j < i; ++j) QORA_REQUIRE(reading.parts[j].name != part.name);
      rewritable = rewritable && Quotable(part.name) && (!part.fileName || Quotable(*part.fileName));
    }
    if (rewritable) {
      const std::string again = Rewrite(reading, used);
      const MultipartReading second = ReadMultipartForm(again, used);
      QORA_REQUIRE(!second.error && second.parts.size() == reading.parts.size());
      for (size_t i = 0; i < reading.parts.size(); ++i) {
        QORA_REQUIRE(second.parts[i].name == reading.parts[i].name);
        QORA_REQUIRE(second.parts[i].fileName == reading.parts[i].fileName);
        QORA_REQUIRE(second.parts[i].content == reading.parts[i].content);
      }
    }
  }

  const UploadReading upload = ReadCrashUpload(contentType, body);
  if (upload.upload) {
    QORA_REQUIRE(!upload.upload->dump.empty() && IsValidId(upload.upload->cid) && IsValidId(upload.upload->csid));
    QORA_REQUIRE(IsValidRelease(upload.upload->version) && upload.upload->product.size() <= kLongestProduct);
  } else {
    QORA_REQUIRE(!upload.why.empty());
  }
  return 0;
}
