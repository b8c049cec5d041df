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
  std::vector<PlannedUpload> uploads;
  std::vector<std::string> failures;  // "PATH: why"
};

// Which files go where:
// - a PE image under its code id;
// - the PDB its CodeView record names, found beside it or among the files given, under the debug id
//   the record carries, once its own GUID and age are checked to be the record's;
// - the DWARF file its debug link names, found the same way, under the image's code id, once its
//   CRC-32 is checked to be the link's;
// - a PDB given without its image, under its own debug id.
// A DWARF debug file without the image that links it, a file given by name that is no symbol file, an
// image whose PDB or debug file is missing or does not match it, and a name outside the store's
// layout are failures. Files in folders that are no symbol files are passed over.
UploadPlan PlanUploads(const Scan& scan);

}  // namespace qora::symbols_tool
