#pragma once

#include <filesystem>
#include <string>

namespace qora::manifest {

// Writes `bytes` to a new temporary file beside `target`, flushes it to disk and renames it over
// `target`, so a reader finds either the earlier file whole or the new one whole, never a part. On
// failure nothing is left behind and `error` says why.
bool WriteFileAtomically(const std::filesystem::path& target, const std::string& bytes, std::string& error);

}  // namespace qora::manifest
