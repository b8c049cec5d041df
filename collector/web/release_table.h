#pragma once

#include <string>

#include "web/release_comparison.h"

namespace qora::collector {

// The dashboard's release-to-release table (id "releases"): a row per release, newest first, with its
// runs, its crash-free rate or "too few runs to judge", the change from the release before it, and
// its new and regressed crash groups linked to their pages; then the older releases summed and the
// runs without a release. No script: the server writes every cell.
std::string ReleaseComparisonTable(const ReleaseComparison& comparison);

}  // namespace qora::collector
