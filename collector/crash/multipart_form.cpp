#include "crash/multipart_form.h"

#include <algorithm>
#include <functional>

namespace qora::collector {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsBoundaryByte(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// One parameter of a header value: `name=value` or `name="value"`, separated by semicolons. A quoted
// value may hold a backslash-escaped quote or backslash.
struct Parameter {
  std::string name;
  std::string value;
};

// Reads "type; a=b; c="d"" into its type and parameters; nothing when a quote is never closed.
std::optional<std::vector<Parameter>> ReadParameters(std::string_view text, std::string_view& type) {
  const size_t semicolon = std::min(text.find(';'), text.size());
  type = Trim(text.substr(0, semicolon));
  std::vector<Parameter> parameters;
  size_t at = semicolon;
  while (at < text.size()) {
    ++at;  // the semicolon
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at >= text.size()) break;
    const size_t equals = text.find('=', at);
    const size_t nextSemicolon = text.find(';', at);
    if (equals == std::string_view::npos || equals > nextSemicolon) {
      // A parameter without a value: skipped.
      at = std::min(nextSemicolon, text.size());
      continue;
    }
    Parameter parameter;
    parameter.name = std::string(Trim(text.substr(at, equals - at)));
    at = equals + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    if (at < text.size() && text[at] == '"') {
      ++at;
      bool closed = false;
      while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && at < text.size() && (text[at] == '"' || text[at] == '\\')) {
          parameter.value.push_back(text[at++]);
          continue;
        }
        parameter.value.push_back(c);
      }
      if (!closed) return std::nullopt;
      at = std::min(text.find(';', at), text.size());
    } else {
      const size_t end = std::min(text.find(';', at), text.size());
      parameter.value = std::string(Trim(text.substr(at, end - at)));
      at = end;
    }
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

const Parameter* Find(const std::vector<Parameter>& parameters, std::string_view name) {
  for (const Parameter& parameter : parameters) {
    if (SameText(parameter.name, name)) return &parameter;
  }
  return nullptr;
}

// The part's name and file name from its header lines (everything between the boundary line and
// the blank line, without the final CRLF).
std::optional<MultipartError> ReadPartHeaders(std::string_view headers, FormPart& part) {
  bool disposition = false;
  while (!headers.empty()) {
    const size_t end = std::min(headers.find("\r\n"), headers.size());
    const std::string_view line = headers.substr(0, end);
    headers.remove_prefix(std::min(end + 2, headers.size()));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 || HasControlByte(line)) return MultipartError::BadHeaderLine;
    if (!SameText(Trim(line.substr(0, colon)), "content-disposition")) continue;
    if (disposition) return MultipartError::BadDisposition;
    disposition = true;
    std::string_view type;
    const auto parameters = ReadParameters(line.substr(colon + 1), type);
    if (!parameters || !SameText(type, "form-data")) return MultipartError::BadDisposition;
    const Parameter* name = Find(*parameters, "name");
    if (!name || name->value.empty() || name->value.size() > kMaxFormNameBytes) return MultipartError::BadDisposition;
    part.name = name->value;
    if (const Parameter* file = Find(*parameters, "filename")) {
      if (file->value.size() > kMaxFormNameBytes) return MultipartError::BadDisposition;
      part.fileName = file->value;
    }
  }
  if (!disposition) return MultipartError::NoDisposition;
  return std::nullopt;
}

// After a boundary: "--" closes the body; otherwise blank padding, then CRLF.
enum class AfterBoundary { NextPart, Closed, Malformed };
AfterBoundary StepPastBoundary(std::string_view body, size_t& at) {
  if (body.compare(at, 2, "--") == 0) {
    at += 2;
    return AfterBoundary::Closed;
  }
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
  if (body.compare(at, 2, "\r\n") != 0) return AfterBoundary::Malformed;
  at += 2;
  return AfterBoundary::NextPart;
}

}  // namespace

std::string_view MultipartErrorText(MultipartError error) {
  switch (error) {
    case MultipartError::NotMultipart: return "not multipart/form-data";
    case MultipartError::BadBoundary: return "bad boundary";
    case MultipartError::NoFirstBoundary: return "no opening boundary";
    case MultipartError::TooManyParts: return "too many parts";
    case MultipartError::HeaderTooLong: return "part header too long";
    case MultipartError::BadHeaderLine: return "bad part header line";
    case MultipartError::NoDisposition: return "part without content-disposition";
    case MultipartError::BadDisposition: return "bad content-disposition";
    case MultipartError::Unterminated: return "body ends before the closing boundary";
    case MultipartError::DuplicateName: return "two parts of one name";
  }
  return "unknown error";
}

std::optional<std::string> FormBoundary(std::string_view contentType, MultipartError& error) {
  std::string_view type;
  const auto parameters = ReadParameters(contentType, type);
  if (!SameText(type, "multipart/form-data")) {
    error = MultipartError::NotMultipart;
    return std::nullopt;
  }
  const Parameter* boundary = parameters ? Find(*parameters, "boundary") : nullptr;
  error = MultipartError::BadBoundary;
  if (!boundary || boundary->value.empty() || boundary->value.size() > kMaxBoundaryBytes) return std::nullopt;
  if (!std::all_of(boundary->value.begin(), boundary->value.end(), IsBoundaryByte)) return std::nullopt;
  if (boundary->value.back() == ' ') return std::nullopt;
  return boundary->value;
}

MultipartReading ReadMultipartForm(std::string_view body, std::string_view boundary) {
  MultipartReading reading;
  const auto fail = [&reading](MultipartError error) {
    reading.parts.clear();
    reading.error = error;
    return reading;
  };
  if (boundary.empty() || boundary.size() > kMaxBoundaryBytes) return fail(MultipartError::BadBoundary);
  // Every boundary after the first follows a line break; the first may open the body.
  const std::string delimiter = "\r\n--" + std::string(boundary);
  const std::boyer_moore_searcher<std::string::const_iterator> search(delimiter.begin(), delimiter.end());
  const auto findDelimiter = [&](size_t from) -> size_t {
    const auto found = search(body.begin() + static_cast<std::ptrdiff_t>(from), body.end()).first;
    return found == body.end() ? std::string_view::npos : static_cast<size_t>(found - body.begin());
  };

  size_t at = 0;
  if (body.compare(0, delimiter.size() - 2, std::string_view(delimiter).substr(2)) == 0) {
    at = delimiter.size() - 2;
  } else {
    const size_t first = findDelimiter(0);
    if (first == std::string_view::npos) return fail(MultipartError::NoFirstBoundary);
    at = first + delimiter.size();
  }
  for (;;) {
    const AfterBoundary next = StepPastBoundary(body, at);
    if (next == AfterBoundary::Closed) break;
    if (next == AfterBoundary::Malformed) return fail(MultipartError::Unterminated);
    if (reading.parts.size() == kMaxFormParts) return fail(MultipartError::TooManyParts);

    FormPart part;
    // The header lines end at the first blank line; a part with none starts with it.
    size_t contentStart = 0;
    if (body.compare(at, 2, "\r\n") == 0) {
      contentStart = at + 2;
    } else {
      const std::string_view window = body.substr(at, kMaxPartHeaderBytes + 4);
      const size_t blank = window.find("\r\n\r\n");
      if (blank == std::string_view::npos) {
        return fail(window.size() < kMaxPartHeaderBytes + 4 ? MultipartError::Unterminated
                                                           : MultipartError::HeaderTooLong);
      }
      if (blank > kMaxPartHeaderBytes) return fail(MultipartError::HeaderTooLong);
      if (const auto fault = ReadPartHeaders(window.substr(0, blank), part)) return fail(*fault);
      contentStart = at + blank + 4;
    }
    if (part.name.empty()) return fail(MultipartError::NoDisposition);
    const size_t end = findDelimiter(contentStart);
    if (end == std::string_view::npos) return fail(MultipartError::Unterminated);
    part.content = body.substr(contentStart, end - contentStart);
    for (const FormPart& earlier : reading.parts) {
      if (earlier.name == part.name) return fail(MultipartError::DuplicateName);
    }
    reading.parts.push_back(std::move(part));
    at = end + delimiter.size();
  }
  return reading;
}

}  // namespace qora::collector
