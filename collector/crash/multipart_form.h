#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qora::collector {

// A multipart/form-data body, read from memory. Every bound here holds whatever the peer sends: the
// number of parts, the bytes of each part's header lines, the length of names. The body's size is
// bounded by whoever read it.
inline constexpr size_t kMaxFormParts = 16;
inline constexpr size_t kMaxPartHeaderBytes = 2048;  // all header lines of one part together
inline constexpr size_t kMaxFormNameBytes = 128;     // a field's name or file name
inline constexpr size_t kMaxBoundaryBytes = 70;

enum class MultipartError {
  NotMultipart,         // the content type is not multipart/form-data
  BadBoundary,          // missing, empty, longer than 70 bytes or with a byte no boundary holds
  NoFirstBoundary,      // the body never opens with the boundary
  TooManyParts,
  HeaderTooLong,        // a part's header lines pass kMaxPartHeaderBytes or never end
  BadHeaderLine,        // a line without a colon, or with a control byte
  NoDisposition,        // a part without Content-Disposition: form-data; name="..."
  BadDisposition,       // not form-data, a name missing, empty, too long or unterminated
  Unterminated,         // the body ends before the closing boundary
  DuplicateName,        // two parts of one name
};

std::string_view MultipartErrorText(MultipartError error);

struct FormPart {
  std::string name;
  std::optional<std::string> fileName;  // present for a file part
  std::string_view content;             // bytes of the body given to ReadMultipartForm
};

struct MultipartReading {
  std::vector<FormPart> parts;  // in the body's order, when read
  std::optional<MultipartError> error;
};

// The boundary a Content-Type value names ("multipart/form-data; boundary=xyz", the parameter
// quoted or not, names of type and parameter in any case).
std::optional<std::string> FormBoundary(std::string_view contentType, MultipartError& error);

// Splits a body at its boundary. The parts' content views point into `body`. Text before the first
// boundary and after the closing one is ignored, as the format says; so is blank padding after a
// boundary. Only Content-Disposition is read from a part's header lines.
MultipartReading ReadMultipartForm(std::string_view body, std::string_view boundary);

}  // namespace qora::collector
