#pragma once

#include <string>
#include <vector>

#include "crc_jobs.h"

namespace qora::manifest {

// ComputeCrcs with a progress line on a terminal, labelled `what`.
std::vector<FileCrc> ComputeCrcsShowingProgress(const std::string& what, const std::vector<std::filesystem::path>& paths,
                                                const std::vector<std::uint64_t>& sizes, unsigned jobs);

}  // namespace qora::manifest
