#pragma once

#include <string_view>

namespace qora::collector {

// Whether a release text is a version: two to four groups of one to five digits split by single
// dots ("4.2.1.907"). The agent sends its client's file version that way; anything else an `extra`
// holds counts as no release.
bool IsDottedVersion(std::string_view text);

// Orders versions by their numbers, group by group ("4.10" after "4.9"); missing trailing groups count
// as zeros, so "4.2", "4.2.0" and "4.2.0.0" are one release (neither is before the other). Both must be
// dotted versions.
bool VersionBefore(std::string_view a, std::string_view b);

}  // namespace qora::collector
