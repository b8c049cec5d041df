#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"

namespace qora::collector {

// At most this many images are read for one code id: builds of different files share a code id only by
// chance (the same link time and image size), so a few are plenty.
inline constexpr size_t kMaxImagesUnderOneId = 16;

// The PE images (not debug files) that a store folder holds under a code id, whatever their names: read
// from their headers, each checked to carry that code id. Entries that are not in the layout, links
// and files that cannot be read are passed over.
std::vector<symbols::PeImage> ImagesStoredUnder(const std::filesystem::path& root, const symbols::StorePath& place);

}  // namespace qora::collector
