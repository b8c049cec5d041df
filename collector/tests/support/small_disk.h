#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qora::collector::test {

// Whether this machine lets a test mount a tmpfs in a mount namespace of its own.
bool CanMountTmpfs();

// A launcher for CollectorProcess: unshare and a shell that mount a tmpfs of `mebibytes` at `folder`,
// in a mount namespace of the collector's own, and then exec the collector in their place. The test
// reaches the tmpfs through /proc/PID/root.
std::vector<std::string> TmpfsLauncher(const std::string& folder, int mebibytes);

// The bytes the files under `path` (or the file itself) take on their filesystem, leaving out those
// whose path holds `skipping` when it is given.
uint64_t BytesOnDisk(const std::string& path, const std::string& skipping = "");

// The bytes an unprivileged writer may still write to the filesystem of `path`.
uint64_t FreeBytes(const std::string& path);

}  // namespace qora::collector::test
