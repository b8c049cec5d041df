#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "symbol_scan.h"

namespace qora::symbols_tool {

// One file to put in the store, at `<name>/<id>/<name>`.
struct PlannedUpload {
  std::filesystem::path path;
  std::string name;  // as the binary names it: the image's file name, the CodeView record's, the debug link's
  std::string id;
  uint64_t size = 0;

  std::string Place() const { return name + "/" + id + "/" + name; }
};

struct UploadPlan {
  // Each image before its debug files: the store takes a DWARF file of another time stamp than its
  // image's only once the image whose debug link vouches for it is there.
  std::vector<PlannedUpload> uploads;
  std::vector<std::string> failures;  // "PATH: why"
};

// Which files go where:
// - a PE image under its code id;
// - the PDB its CodeView record names, found beside it or among the files given, under the debug id
//   the record carries, once its own GUID and age are checked to be the record's;
// - the DWARF file its debug link names, found the same way or among the files given by the image's
//   build id (the CodeView record without a PDB name that the linker's --build-id writes and objcopy
//   keeps in the debug file), under the link's name and the image's code id, once its CRC-32 is checked
//   to be the link's and its build id, when it has one, the image's;
// - for an image with a build id and no debug link, the DWARF file of that build id, among the files
//   given or in .build-id/xx/rest.debug beside the image, under "<image name>.debug" and the build id;
// - a PDB given without its image, under its own debug id.
// A DWARF debug file that no image given links or shares a build id with, a file given by name that is
// no symbol file, an image whose PDB or linked debug file is missing or does not match it, and a name
// outside the store's layout are failures. Files in folders that are no symbol files are passed over.
UploadPlan PlanUploads(const Scan& scan);

}  // namespace qora::symbols_tool
