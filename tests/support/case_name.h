#pragma once

#include <cctype>
#include <string>

namespace qora::test {

// A test case's description as a GoogleTest name: letters and digits, everything else "_".
inline std::string CaseName(std::string description) {
  for (char& c : description) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return description;
}

}  // namespace qora::test
