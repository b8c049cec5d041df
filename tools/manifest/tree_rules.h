#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tree_scan.h"

namespace qora::manifest {

// The longest line the agent reads: the bytes before a line's line feed.
constexpr std::size_t kLongestLine = 260;

// The refusals for names the agent could not check exactly: unsafe names (a folder's problem is named
// once, at the folder), names that differ only in letter case from a sibling (a Windows copy of the tree
// can hold only one of them; `manifestParts`, the manifest's own place when it lies in the tree, takes
// part), paths too long for any line, and an empty tree.
std::vector<Refusal> NameRefusals(const std::vector<TreeFile>& files, const std::vector<std::string>& manifestParts);

// The line for one file: the CRC in unsigned decimal, one space, the path, a line feed.
std::string ManifestLine(std::uint32_t crc, const std::string& manifestPath);

// The refusals for lines that, with their CRC, come out longer than the agent reads.
std::vector<Refusal> LineLengthRefusals(const std::vector<TreeFile>& files, const std::vector<std::uint32_t>& crcs);

}  // namespace qora::manifest
