#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "symbolize/module_folders.h"
#include "symbolize/symbol_query.h"
#include "symbolize/symbolizer_child.h"

namespace qora::collector {

inline constexpr const char* kDefaultSymbolizer = "/usr/bin/llvm-symbolizer-16";

struct SymbolizerSettings {
  std::string executable = kDefaultSymbolizer;
  std::filesystem::path storeRoot;  // the symbol store's folder
  // Where the symbolizer makes its private folder of the modules' links (removed at the end); empty: the
  // temporary folder. Nothing else in it is touched.
  std::filesystem::path workFolder;
  std::chrono::milliseconds dumpBudget{10000};      // all of one Symbolize call
  std::chrono::milliseconds requestDeadline{5000};  // one frame, loading its files included
  size_t maxAnswerLineBytes = 256 * 1024;
  ChildLimits limits;
  uint64_t cacheBytes = uint64_t{512} << 20;  // the child's own cache of loaded files
  // Which names the symbolizer gives (docs/symbolication.md): the debug information's own (a PDB's
  // qualified ns::Class::Method, DWARF's bare Method; nothing from a PDB of publics only), or linkage
  // names, demangled (a PDB's public symbol with its parameters, which a PDB of publics only has too;
  // for DWARF the image's symbol table, where a linker's marker at a function's address can win).
  bool linkageNames = false;
  size_t maxModuleFolders = 512;
  // After a second failure in a row the child is started again only after a pause, doubled on each
  // further failure up to the longest; frames asked for meanwhile are answered kNotAsked at once.
  std::chrono::milliseconds firstBackOff{250};
  std::chrono::milliseconds longestBackOff{30000};
};

// Names crash frames with LLVM's symbolizer, run as a child process and fed the files of the symbol
// store. A child that dies, hangs, says something that is not an answer or an answer past the line
// bound is killed and reaped, and started again for the next frame; no call takes longer than the
// dump's budget (and the few milliseconds of one poll). Safe to call from several threads; the calls
// take turns.
class Symbolizer {
 public:
  explicit Symbolizer(SymbolizerSettings settings);
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // Whether the symbolizer is installed (an executable file at settings.executable). When not, every
  // frame is answered kNotAsked, and the collector says UnavailableNotice() once at start.
  bool available() const { return available_; }
  std::string UnavailableNotice() const;

  // One answer per query, in order; a dump's frames in one call, which shares the dump's budget.
  std::vector<FrameAnswer> Symbolize(const std::vector<SymbolQuery>& queries);

  struct Counters {
    uint64_t childrenStarted = 0;
    uint64_t childrenKilled = 0;  // for a timeout, a death, a bad or too long answer
    std::string lastStartError;   // why the child last failed to start, for the collector's log
  };
  Counters counters() const;

 private:
  using Clock = std::chrono::steady_clock;
  bool EnsureChild(Clock::time_point now);
  void DropChild(Clock::time_point now);
  FrameAnswer AskChild(const std::filesystem::path& image, uint64_t address, Clock::time_point deadline, bool& failed);

  SymbolizerSettings settings_;
  bool available_ = false;
  std::filesystem::path workFolder_;
  std::vector<std::string> arguments_;

  std::mutex mutex_;  // held through a call: the calls take turns
  mutable std::mutex countersMutex_;  // apart, so that reading the counters never waits for a call
  std::unique_ptr<ModuleFolders> folders_;
  std::unique_ptr<SymbolizerChild> child_;
  unsigned failuresInARow_ = 0;
  Clock::time_point nextStart_{};
  Counters counters_;
};

}  // namespace qora::collector
