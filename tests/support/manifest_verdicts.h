#pragma once

// Manifests and the agent's verdict on each, over one small install. The Windows tests hold every
// verdict against the agent's own CompareChecksum; the manifest tool's tests hold `verify` to them.
#include <string>
#include <utility>
#include <vector>

namespace qora::test {

// The install every manifest below refers to: relative path (with slashes) and content.
inline std::vector<std::pair<std::string, std::string>> VerdictInstall() {
  return {{"one.txt", "123456789"},  // 3421780262
          {"two.txt", ""},           // 0
          {"three.txt", "abc"},      // 891568578
          {"sub dir/four five.txt", "x"}};  // 2363233923
}

struct VerdictCase {
  const char* name;
  std::string manifest;
  bool agentPasses;
  bool toolPasses;  // differs only where the tool cannot know what the agent will find, and then fails
};

inline std::vector<VerdictCase> VerdictCases() {
  const std::string tooLong(300, 'p');
  return {
      {"all matching", "3421780262 one.txt\n0 two.txt\n891568578 three.txt\n", true, true},
      {"mismatch in the third entry", "3421780262 one.txt\n0 two.txt\n5 three.txt\n", false, false},
      {"empty manifest", "", false, false},
      {"first line blank", "\n3421780262 one.txt\n", false, false},
      {"first line a carriage return", "\r\n3421780262 one.txt\n", false, false},
      {"blank line after two matches ends it", "3421780262 one.txt\n0 two.txt\n\n5 three.txt\nrubbish\n", true, true},
      {"carriage return and line feed", "3421780262 one.txt\r\n0 two.txt\r\n\r\n", true, true},
      {"bytes after a carriage return are ignored", "3421780262 one.txt\rjunk\n0 two.txt\r\n", true, true},
      {"NUL ends a line's text", std::string("0 two.txt\0junk\n", 15), true, true},
      {"last line without a line feed", "3421780262 one.txt\n0 two.txt", true, true},
      {"tab instead of the space", "3421780262\tone.txt\n", false, false},
      {"space in front", " 3421780262 one.txt\n", false, false},
      {"nothing after the space", "0 two.txt\n3421780262 \n", false, false},
      {"path with spaces and a backslash", "2363233923 sub dir\\four five.txt\n", true, true},
      {"missing file", "0 two.txt\n5 gone.txt\n", false, false},
      {"crcStr 00123 is 123", "00123 one.txt\n", false, false},
      {"crcStr abc is 0", "abc two.txt\n", true, true},
      {"crcStr 4294967296 is 0", "4294967296 two.txt\n", true, true},
      {"line longer than 260 bytes", "0 two.txt\n0 " + tooLong + "\n", false, false},
      {"long line that starts blank", "0 two.txt\n\r" + tooLong + "\n", false, false},
      {"other letter case", "3421780262 ONE.TXT\n2363233923 Sub Dir\\Four Five.txt\n", true, true},
      {"forward slash", "2363233923 sub dir/four five.txt\n", true, true},
      {"doubled backslash", "2363233923 sub dir\\\\four five.txt\n", true, true},
      {"trailing dots and spaces dropped", "3421780262 one.txt. .\n", true, true},
      {"dot and dot-dot inside the tree", "3421780262 .\\sub dir\\..\\one.txt\n", true, true},
      {"a folder named as a file", "0 sub dir\n", false, false},
      {"a path ending in a separator", "0 sub dir\\\n", false, false},
      {"forbidden character", "0 two?.txt\n", false, false},
      {"dot-dot out of the install", "0 ..\\two.txt\n", false, false},
      {"device name", "0 NUL\n", true, false},
  };
}

}  // namespace qora::test
