#pragma once

#include <filesystem>
#include <string>

namespace qora::manifest {

// A file name as bytes: on Linux the name's own bytes, on Windows its UTF-8 form. Any byte outside
// printable ASCII makes a name unsafe either way, so the difference never reaches a manifest.
inline std::string NameBytes(const std::filesystem::path& path) {
#if defined(_WIN32)
  return path.u8string();
#else
  return path.native();
#endif
}

inline std::filesystem::path PathFromBytes(const std::string& bytes) {
#if defined(_WIN32)
  return std::filesystem::u8path(bytes);
#else
  return std::filesystem::path(bytes);
#endif
}

}  // namespace qora::manifest
