#pragma once

#include <string>

namespace qora::manifest {

// Why Windows cannot open a file by this one name (a single component of a path, no separators), or
// an empty text when it can. The agent opens each listed file by its name through the user's ANSI code
// page, so a name only counts as safe when it is printable ASCII, free of the characters Windows
// forbids, not ending in a space or a dot (Windows drops those), and not a device name.
std::string WindowsNameProblem(const std::string& name);

// True when `name`, with or without an extension, is one of the device names Windows reserves
// (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, CONIN$, CONOUT$), in any letter case.
bool IsReservedDeviceName(const std::string& name);

// The first byte outside printable ASCII (0x20 to 0x7E), or -1 when there is none.
int FirstNonPrintableByte(const std::string& text);

// ASCII letters folded to lower case; every other byte as it is.
std::string FoldCase(const std::string& text);

// A name made safe to print: bytes outside printable ASCII as \xNN.
std::string Printable(const std::string& text);

}  // namespace qora::manifest
