// Times the symbolication of one dump's frames: ten frames in three modules (a PDB build and two DWARF
// builds), cold (a new symbolizer child that loads every file) and warm (the same child again).
//   symbolize_bench SYMBOL_FIXTURES SYMBOLIZE_FIXTURES ROUNDS [SYMBOLIZER]
// Or, with `dumps`, the whole of what the crash worker does with each dump file given: read it, unwind
// it with the modules' images from a symbol store, name its frames and group it. Cold is a new
// symbolizer (its child starts and loads the files), warm the same symbolizer again; the dump's file is
// read before the clock starts. Prints each dump's times and its crashing frame.
//   symbolize_bench dumps STORE_ROOT ROUNDS DUMP... [--symbolizer PATH]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/symbols/byte_source.h"
#include "common/symbols/pe_reader.h"
#include "common/symbols/store_path.h"
#include "service/dump_symbolication.h"
#include "symbolize/symbolizer.h"

namespace {

namespace fs = std::filesystem;
using namespace qora::collector;
using Clock = std::chrono::steady_clock;

std::string ReadAll(const fs::path& file) {
  std::string bytes(fs::file_size(file), '\0');
  std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void File(const fs::path& root, const std::string& name, const std::string& id, const std::string& bytes) {
  const fs::path file = root / qora::symbols::MakeStorePath(name, id)->Relative();
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Files a build's image and debug file; the query for its module.
SymbolQuery Add(const fs::path& root, const fs::path& build, const std::string& debugFile) {
  const std::string bytes = ReadAll(build / "sample.exe");
  const qora::symbols::MemoryBytes source(bytes.data(), bytes.size());
  const qora::symbols::PeImage image = *qora::symbols::ReadPeImage(source).image;
  File(root, "sample.exe", image.CodeId(), bytes);
  const bool pdb = image.codeView && !image.codeView->pdbName.empty();
  const std::string debugId = pdb ? qora::symbols::DebugId(image.codeView->guid, image.codeView->age) : "";
  File(root, debugFile, pdb ? debugId : image.CodeId(), ReadAll(build / debugFile));
  return SymbolQuery{"sample.exe", image.CodeId(), pdb ? "sample.pdb" : "", debugId, 0, false};
}

SymbolQuery At(SymbolQuery query, uint64_t offset, bool isCaller) {
  query.offset = offset;
  query.isCaller = isCaller;
  return query;
}

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The crashing frame's name as the pages show it: function and line, else module and offset.
std::string TopFrame(const CrashRegrouping& regrouping) {
  const nlohmann::json stack = nlohmann::json::parse(regrouping.stack, nullptr, false);
  if (!stack.is_array() || stack.empty()) return "(no frames)";
  const nlohmann::json& top = stack[0];
  const auto text = [](const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : "?"; };
  std::string name = text(top["module"]) + "+" + text(top["offset"]);
  if (top["function"].is_string()) {
    name = top["function"].get<std::string>() + " (" + fs::path(text(top["file"])).filename().string() + ":" +
           (top["line"].is_number() ? std::to_string(top["line"].get<int>()) : "?") + ")";
  }
  return name + ", " + std::to_string(stack.size()) + " frames, trust " + text(top["trust"]) +
         (stack.size() > 1 ? "/" + text(stack[1]["trust"]) : "");
}

int Dumps(const std::vector<std::string>& args) {
  SymbolizerSettings settings;
  std::vector<fs::path> files;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--symbolizer" && i + 1 < args.size()) {
      settings.executable = args[++i];
    } else {
      files.push_back(args[i]);
    }
  }
  settings.storeRoot = args[0];
  const int rounds = std::max(1, std::atoi(args[1].c_str()));
  if (files.empty()) {
    std::fprintf(stderr, "symbolize_bench dumps: no dump given\n");
    return 2;
  }
  std::printf("one dump through the crash worker's analysis (read, unwind, name, group), median of %d rounds\n",
              rounds);
  std::printf("  %-28s %10s %10s  %s\n", "dump", "cold ms", "warm ms", "crashing frame");
  bool allRead = true;
  for (const fs::path& file : files) {
    const std::string bytes = ReadAll(file);
    std::vector<double> cold;
    std::vector<double> warm;
    std::string top;
    for (int round = 0; round < rounds; ++round) {
      Symbolizer symbolizer(settings);
      if (!symbolizer.available()) {
        std::fprintf(stderr, "%s\n", symbolizer.UnavailableNotice().c_str());
        return 1;
      }
      Clock::time_point start = Clock::now();
      const std::optional<CrashRegrouping> first = SymbolicateDump(bytes, settings.storeRoot, symbolizer);
      cold.push_back(Milliseconds(Clock::now() - start));
      start = Clock::now();
      const std::optional<CrashRegrouping> again = SymbolicateDump(bytes, settings.storeRoot, symbolizer);
      warm.push_back(Milliseconds(Clock::now() - start));
      if (!first || !again) {
        allRead = false;
        break;
      }
      top = TopFrame(*again);
    }
    if (cold.size() < static_cast<size_t>(rounds)) {
      std::printf("  %-28s unreadable\n", file.filename().string().c_str());
      continue;
    }
    std::printf("  %-28s %10.2f %10.2f  %s\n", file.filename().string().c_str(), Median(cold), Median(warm),
                top.c_str());
  }
  return allRead ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "dumps") return Dumps(std::vector<std::string>(argv + 2, argv + argc));
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: symbolize_bench SYMBOL_FIXTURES SYMBOLIZE_FIXTURES ROUNDS [SYMBOLIZER]\n"
                 "       symbolize_bench dumps STORE_ROOT ROUNDS DUMP... [--symbolizer PATH]\n");
    return 2;
  }
  const fs::path fixtures = argv[1];
  const fs::path symbolizeFixtures = argv[2];
  const int rounds = std::max(1, std::atoi(argv[3]));
  char pattern[] = "/tmp/symbolize-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;

  const SymbolQuery clang = Add(root, symbolizeFixtures / "clang-lines", "sample.pdb");
  const SymbolQuery mingw = Add(root, fixtures / "mingw", "sample.exe.debug");
  const SymbolQuery mingw32 = Add(root, fixtures / "mingw32", "sample.exe.debug");
  const std::vector<SymbolQuery> dump = {
      At(clang, 0x1030, false),   At(clang, 0x1013, true),    At(mingw, 0x100c, false),  At(mingw, 0x1028, true),
      At(mingw, 0x1049, true),    At(mingw, 0x1064, true),    At(mingw32, 0x1006, false), At(mingw32, 0x101b, true),
      At(mingw32, 0x1031, true),  At(mingw32, 0x1048, true),
  };

  SymbolizerSettings settings;
  settings.storeRoot = root;
  if (argc > 4) settings.executable = argv[4];
  std::vector<double> cold;
  std::vector<double> warm;
  size_t named = 0;
  for (int round = 0; round < rounds; ++round) {
    Symbolizer symbolizer(settings);
    Clock::time_point start = Clock::now();
    for (const FrameAnswer& answer : symbolizer.Symbolize(dump)) named += answer.status == FrameStatus::kNamed;
    cold.push_back(Milliseconds(Clock::now() - start));
    start = Clock::now();
    for (const FrameAnswer& answer : symbolizer.Symbolize(dump)) named += answer.status == FrameStatus::kNamed;
    warm.push_back(Milliseconds(Clock::now() - start));
  }
  fs::remove_all(root);
  std::printf("symbolication of one dump (%zu frames, 3 modules), median of %d rounds\n", dump.size(), rounds);
  std::printf("  cold (new child, every file loaded)  %8.2f ms\n", Median(cold));
  std::printf("  warm (child with the files loaded)   %8.2f ms\n", Median(warm));
  std::printf("  frames named: %zu of %zu\n", named, dump.size() * 2 * static_cast<size_t>(rounds));
  return named == dump.size() * 2 * static_cast<size_t>(rounds) ? 0 : 1;
}
