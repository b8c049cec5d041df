#include "windows_names.h"

#include <cstdio>

namespace qora::manifest {
namespace {

const char kForbidden[] = "<>:\"|?*\\";

std::string HexByte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

}  // namespace

int FirstNonPrintableByte(const std::string& text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return byte;
  }
  return -1;
}

std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string Printable(const std::string& text) {
  std::string printable;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    printable += byte < 0x20 || byte > 0x7E ? "\\x" + HexByte(byte).substr(2) : std::string(1, c);
  }
  return printable;
}

bool IsReservedDeviceName(const std::string& name) {
  // Windows ignores an extension and blanks before it: "nul.txt" and "CON .log" are devices too.
  std::string base = FoldCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$") {
    return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '0' &&
         base[3] <= '9';
}

std::string WindowsNameProblem(const std::string& name) {
  const int byte = FirstNonPrintableByte(name);
  if (byte >= 0) {
    return "has the byte " + HexByte(static_cast<unsigned char>(byte)) +
           ", outside printable ASCII: the agent opens files through the user's ANSI code page, which differs "
           "between users";
  }
  for (const char* forbidden = kForbidden; *forbidden != 0; ++forbidden) {
    if (name.find(*forbidden) != std::string::npos) {
      return std::string("has the character ") + *forbidden + ", which Windows forbids in names";
    }
  }
  if (name.back() == ' ' || name.back() == '.') {
    return "ends in a space or a dot, which Windows drops when it opens a file by name";
  }
  if (IsReservedDeviceName(name)) {
    return "is a device name that Windows reserves, so Windows opens the device instead";
  }
  return "";
}

}  // namespace qora::manifest
