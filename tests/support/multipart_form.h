#pragma once

// A crash upload read back the way a web server reads one, for the tests of the agent's uploads. Plain
// C++, so that the native unit tests and the Windows tests share it.
#include <map>
#include <string>

namespace qora::test {

// A multipart body read the way a server reads one: the boundary from the header, the parts between
// its delimiters, each part's name from its Content-Disposition, its value after the empty line.
struct ParsedUpload {
  std::string requestLine;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> parts;
  std::string dumpFileName;
  std::string dumpType;
  bool closed = false;  // the closing delimiter ends the body
};

inline ParsedUpload ParseUpload(const std::string& request) {
  ParsedUpload parsed;
  const size_t headEnd = request.find("\r\n\r\n");
  if (headEnd == std::string::npos) return parsed;
  const std::string head = request.substr(0, headEnd + 2);
  size_t at = head.find("\r\n");
  parsed.requestLine = head.substr(0, at);
  for (at += 2; at < head.size();) {
    const size_t end = head.find("\r\n", at);
    const std::string line = head.substr(at, end - at);
    const size_t colon = line.find(": ");
    parsed.headers[line.substr(0, colon)] = line.substr(colon + 2);
    at = end + 2;
  }
  const std::string body = request.substr(headEnd + 4);
  const std::string type = parsed.headers["Content-Type"];
  const std::string boundary = type.substr(type.find("boundary=") + 9);
  const std::string delimiter = "--" + boundary;
  if (body.compare(0, delimiter.size() + 2, delimiter + "\r\n") != 0) return parsed;
  for (size_t part = delimiter.size() + 2;;) {
    const size_t next = body.find("\r\n" + delimiter, part);
    if (next == std::string::npos) return parsed;
    const std::string whole = body.substr(part, next - part);
    const size_t split = whole.find("\r\n\r\n");
    if (split == std::string::npos) return parsed;
    const std::string partHead = whole.substr(0, split);
    const std::string value = whole.substr(split + 4);
    const size_t nameAt = partHead.find("name=\"") + 6;
    const std::string name = partHead.substr(nameAt, partHead.find('"', nameAt) - nameAt);
    parsed.parts[name] = value;
    if (partHead.find("filename=\"") != std::string::npos) {
      const size_t fileAt = partHead.find("filename=\"") + 10;
      parsed.dumpFileName = partHead.substr(fileAt, partHead.find('"', fileAt) - fileAt);
      const size_t typeAt = partHead.find("\r\nContent-Type: ");
      parsed.dumpType = typeAt == std::string::npos ? "" : partHead.substr(typeAt + 16);
    }
    const size_t after = next + 2 + delimiter.size();
    if (body.compare(after, 4, "--\r\n") == 0) {
      parsed.closed = after + 4 == body.size();
      return parsed;
    }
    if (body.compare(after, 2, "\r\n") != 0) return parsed;
    part = after + 2;
  }
}

}  // namespace qora::test
