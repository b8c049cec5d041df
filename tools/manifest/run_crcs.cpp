#include "run_crcs.h"

#include <numeric>

#include "common/console/progress_line.h"

namespace qora::manifest {

std::vector<FileCrc> ComputeCrcsShowingProgress(const std::string& what, const std::vector<std::filesystem::path>& paths,
                                                const std::vector<std::uint64_t>& sizes, unsigned jobs) {
  CrcProgress progress;
  ProgressLine line(what, paths.size(), std::accumulate(sizes.begin(), sizes.end(), std::uint64_t{0}));
  auto show = [&] { line.Show(progress.files.load(), progress.bytes.load()); };
  show();
  std::vector<FileCrc> crcs = ComputeCrcs(paths, sizes, jobs, progress, show);
  show();  // the last count, even for work too short for a tick
  line.Clear();
  return crcs;
}

}  // namespace qora::manifest
