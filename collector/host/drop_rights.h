#pragma once

#include <string>

namespace qora::collector {

// Becomes the named user for good: no supplementary groups, that user's primary group, that user's
// uid (real, effective and saved), then checks that none of it can be undone. Throws
// std::runtime_error with the reason when any step fails; the caller must not go on as root.
void DropRightsTo(const std::string& user);

// True when the process runs with root's effective uid.
bool RunningAsRoot();

}  // namespace qora::collector
