#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "common/manifest/manifest_name.h"
#include "entry_lookup.h"
#include "manifest_entries.h"
#include "common/console/progress_line.h"
#include "run_crcs.h"
#include "windows_names.h"

namespace qora::manifest {
namespace fs = std::filesystem;
namespace {

using Json = nlohmann::ordered_json;

// What became of one entry. Every status but "match" fails the install, as it does in the agent.
struct Outcome {
  const ManifestEntry* entry;
  std::string status;
  std::string detail;
  bool hasActual = false;
  std::uint32_t actual = 0;
};


// The default manifest: checksum.txt in the folder, found as Windows finds it, whatever its letter case.
fs::path DefaultManifest(const fs::path& directory) {
  EntryLookup lookup(directory);
  const EntryTarget target = lookup.Find(kManifestName);
  return target.kind == TargetKind::File ? target.diskPath : directory / kManifestName;
}

bool ReadWhole(const fs::path& path, std::string& bytes, std::string& error) {
  std::error_code status;
  if (fs::is_directory(path, status)) {
    error = "it is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = fs::exists(path, status) ? "it cannot be opened" : "it does not exist";
    return false;
  }
  char chunk[65536];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) bytes.append(chunk, static_cast<std::size_t>(file.gcount()));
  if (file.bad()) {
    error = "it cannot be read";
    return false;
  }
  return true;
}

// Entries name files relative to the install's folder, which the agent makes its current folder.
std::vector<Outcome> CheckEntries(const VerifyOptions& options, const ManifestList& list, std::uint64_t& bytes) {
  EntryLookup lookup(options.directory);
  std::vector<Outcome> outcomes;
  std::vector<fs::path> paths;
  std::vector<std::uint64_t> sizes;
  std::vector<std::size_t> hashed;  // index into outcomes, per path
  for (const ManifestEntry& entry : list.entries) {
    Outcome outcome{&entry, "", "", false, 0};
    if (entry.form == EntryForm::TooLong) {
      outcome = {&entry, "too-long", "the line has more than 260 bytes, and the agent refuses it", false, 0};
    } else if (entry.form == EntryForm::Malformed) {
      outcome = {&entry, "malformed", "the line needs a CRC, one space and a path", false, 0};
    } else {
      const EntryTarget target = lookup.Find(entry.path);
      if (target.kind == TargetKind::File) {
        std::error_code error;
        hashed.push_back(outcomes.size());
        paths.push_back(target.diskPath);
        const std::uintmax_t size = fs::file_size(target.diskPath, error);
        sizes.push_back(error ? 0 : size);  // only the progress line's total and the work's order use it
      } else {
        outcome.status = target.kind == TargetKind::Missing  ? "missing"
                         : target.kind == TargetKind::BadName ? "bad-name"
                                                              : "unreadable";
        outcome.detail = target.detail;
      }
    }
    outcomes.push_back(outcome);
  }
  const std::vector<FileCrc> crcs = ComputeCrcsShowingProgress("verify", paths, sizes, options.jobs);
  for (std::size_t i = 0; i < crcs.size(); ++i) {
    Outcome& outcome = outcomes[hashed[i]];
    bytes += crcs[i].bytes;
    if (!crcs[i].ok) {
      outcome.status = crcs[i].missing ? "missing" : "unreadable";
      outcome.detail = crcs[i].missing ? "no such file" : crcs[i].error;
    } else {
      outcome.hasActual = true;
      outcome.actual = crcs[i].crc;
      outcome.status = crcs[i].crc == outcome.entry->expected ? "match" : "different";
    }
  }
  return outcomes;
}

std::string Notes(const ManifestList& list) {
  if (list.unreadLines == 0) return "";
  return "the list ends at the blank line " + std::to_string(list.blankLine) + "; the agent never reads the " +
         std::to_string(list.unreadLines) + " line(s) with text after it";
}

void PrintText(const ManifestList& list, const std::vector<Outcome>& outcomes, bool passed, std::uint64_t bytes,
               std::ostream& out) {
  std::size_t failed = 0;
  for (const Outcome& outcome : outcomes) {
    if (outcome.status == "match") continue;
    ++failed;
    const ManifestEntry& entry = *outcome.entry;
    out << outcome.status << " " << Printable(entry.form == EntryForm::Entry ? entry.path : entry.text) << " (line "
        << entry.line << ")";
    if (outcome.status == "different") {
      out << ": CRC " << outcome.actual << ", listed " << entry.expected;
    } else if (!outcome.detail.empty()) {
      out << ": " << outcome.detail;
    }
    out << "\n";
  }
  const std::string notes = Notes(list);
  if (!notes.empty()) out << "note: " << notes << "\n";
  if (passed) {
    out << "PASS: all " << outcomes.size() << " entries match (" << HumanBytes(static_cast<double>(bytes)) << ")\n";
  } else if (outcomes.empty()) {
    out << "FAIL: the manifest lists no file, and the agent fails an install with an empty list\n";
  } else {
    out << "FAIL: " << failed << " of " << outcomes.size() << " entries do not match; the agent would find the install corrupt\n";
  }
}

void PrintJson(const VerifyOptions& options, const fs::path& manifest, const ManifestList& list,
               const std::vector<Outcome>& outcomes, bool passed, std::uint64_t bytes, std::ostream& out) {
  Json report = {{"command", "verify"},    {"directory", options.directory.u8string()},
                 {"manifest", manifest.u8string()}, {"verdict", passed ? "pass" : "fail"},
                 {"bytes", bytes},        {"entries", Json::array()}};
  for (const Outcome& outcome : outcomes) {
    const ManifestEntry& entry = *outcome.entry;
    Json item = {{"line", entry.line}, {"path", entry.form == EntryForm::Entry ? entry.path : entry.text},
                 {"status", outcome.status}};
    if (entry.form == EntryForm::Entry) item["expected"] = entry.expected;
    if (outcome.hasActual) item["actual"] = outcome.actual;
    if (!outcome.detail.empty()) item["detail"] = outcome.detail;
    report["entries"].push_back(item);
  }
  const std::string notes = Notes(list);
  if (!notes.empty()) report["note"] = notes;
  out << report.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

int RunVerify(const VerifyOptions& options, std::ostream& out, std::ostream& err) {
  const fs::path manifest = options.manifest.empty() ? DefaultManifest(options.directory) : options.manifest;
  std::string bytes;
  std::string error;
  if (!ReadWhole(manifest, bytes, error)) {
    if (options.json) {
      out << Json{{"command", "verify"}, {"manifest", manifest.u8string()}, {"verdict", "error"}, {"error", error}}.dump(
                 2, ' ', false, Json::error_handler_t::replace)
          << "\n";
    }
    err << "qora-manifest: cannot read the manifest " << manifest.u8string() << ": " << error << "\n";
    return kExitRefused;
  }
  const ManifestList list = ReadManifestList(bytes);
  std::uint64_t hashedBytes = 0;
  const std::vector<Outcome> outcomes = CheckEntries(options, list, hashedBytes);
  bool passed = !outcomes.empty();
  for (const Outcome& outcome : outcomes) passed = passed && outcome.status == "match";
  if (options.json) {
    PrintJson(options, manifest, list, outcomes, passed, hashedBytes, out);
  } else {
    PrintText(list, outcomes, passed, hashedBytes, out);
  }
  return passed ? kExitPass : kExitFail;
}

}  // namespace qora::manifest
