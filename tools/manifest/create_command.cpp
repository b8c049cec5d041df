#include <algorithm>

#include <nlohmann/json.hpp>

#include "atomic_write.h"
#include "commands.h"
#include "common/manifest/manifest_name.h"
#include "path_bytes.h"
#include "common/console/progress_line.h"
#include "run_crcs.h"
#include "tree_rules.h"
#include "tree_scan.h"
#include "windows_names.h"

namespace qora::manifest {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

// The manifest's own names below the root, when it lies inside the tree.
std::vector<std::string> PlaceInTree(const fs::path& root, const fs::path& manifest) {
  std::error_code error;
  const fs::path relative = fs::weakly_canonical(manifest, error).lexically_relative(fs::weakly_canonical(root, error));
  std::vector<std::string> parts;
  if (error || relative.empty() || *relative.begin() == "..") return parts;
  for (const fs::path& part : relative) parts.push_back(NameBytes(part));
  return parts;
}

std::string Dump(const Json& json) { return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

int Refuse(const CreateOptions& options, const fs::path& output, std::vector<Refusal> refusals, std::ostream& out,
           std::ostream& err) {
  std::stable_sort(refusals.begin(), refusals.end(), [](const Refusal& a, const Refusal& b) { return a.path < b.path; });
  if (options.json) {
    Json report = {{"command", "create"}, {"directory", options.directory.u8string()}, {"manifest", output.u8string()},
                   {"result", "refused"}, {"refused", Json::array()}};
    for (const Refusal& refusal : refusals) report["refused"].push_back({{"path", refusal.path}, {"reason", refusal.reason}});
    out << Dump(report);
  } else {
    err << "qora-manifest: refused, nothing written: the agent could not check this tree exactly\n";
    for (const Refusal& refusal : refusals) err << "  " << refusal.path << ": " << refusal.reason << "\n";
  }
  return kExitRefused;
}

}  // namespace

int RunCreate(const CreateOptions& options, std::ostream& out, std::ostream& err) {
  const fs::path output = options.output.empty() ? options.directory / qora::kManifestName : options.output;
  const TreeScan scan = ScanTree(options.directory, output);
  std::vector<Refusal> refusals = scan.refusals;
  for (Refusal& refusal : NameRefusals(scan.files, PlaceInTree(options.directory, output))) {
    refusals.push_back(std::move(refusal));
  }
  if (!refusals.empty()) return Refuse(options, output, refusals, out, err);

  std::vector<fs::path> paths;
  std::vector<std::uint64_t> sizes;
  for (const TreeFile& file : scan.files) {
    paths.push_back(file.diskPath);
    sizes.push_back(file.size);
  }
  const std::vector<FileCrc> results = ComputeCrcsShowingProgress("create", paths, sizes, options.jobs);
  std::vector<std::uint32_t> crcs;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (!results[i].ok) refusals.push_back({scan.files[i].manifestPath, results[i].error});
    crcs.push_back(results[i].crc);
    bytes += results[i].bytes;
  }
  if (refusals.empty()) refusals = LineLengthRefusals(scan.files, crcs);
  if (!refusals.empty()) return Refuse(options, output, refusals, out, err);

  std::string manifest;
  for (std::size_t i = 0; i < scan.files.size(); ++i) manifest += ManifestLine(crcs[i], scan.files[i].manifestPath);
  std::string error;
  if (!WriteFileAtomically(output, manifest, error)) {
    if (options.json) {
      out << Dump({{"command", "create"}, {"directory", options.directory.u8string()}, {"manifest", output.u8string()},
                   {"result", "error"}, {"error", error}});
    }
    err << "qora-manifest: " << error << "\n";
    return kExitRefused;
  }
  if (options.json) {
    out << Dump({{"command", "create"}, {"directory", options.directory.u8string()}, {"manifest", output.u8string()},
                 {"result", "written"}, {"files", scan.files.size()}, {"bytes", bytes}});
  } else {
    out << "wrote " << output.u8string() << ": " << scan.files.size() << (scan.files.size() == 1 ? " file, " : " files, ")
        << HumanBytes(static_cast<double>(bytes)) << "\n";
  }
  return kExitPass;
}

}  // namespace qora::manifest
