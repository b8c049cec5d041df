#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qora::manifest {

enum class EntryForm { Entry, Malformed, TooLong };

// One line of the list, read by the agent's own rules.
struct ManifestEntry {
  std::size_t line = 0;     // counted from 1
  EntryForm form = EntryForm::Entry;
  std::string text;         // the line's text as the agent keeps it (at most 260 bytes)
  std::string path;         // dataFileRelPath: everything after the first space
  std::uint32_t expected = 0;  // the value of crcStr: its leading digits, modulo 2^32
};

struct ManifestList {
  std::vector<ManifestEntry> entries;  // every line before the first empty one
  std::size_t blankLine = 0;           // the blank line that ended the list, 0 when the bytes ended it
  std::size_t unreadLines = 0;         // lines with text after that blank line, which the agent never reads
};

// Reads the list the way the agent does: lines end at a line feed or the end of the bytes; a line's text
// ends at its first carriage return, line feed or NUL; more than 260 bytes before the line feed make a
// line the agent refuses; the first line whose text is empty ends the list; each entry is split at its
// first space, and an empty CRC text or path makes it malformed.
ManifestList ReadManifestList(const std::string& bytes);

}  // namespace qora::manifest
