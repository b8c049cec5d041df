#include "symbolize/symbolizer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

#include "symbolize/symbolizer_answer.h"

namespace qora::collector {

namespace fs = std::filesystem;

namespace {

fs::path MakePrivateFolder(fs::path parent) {
  std::error_code error;
  if (parent.empty()) parent = fs::temp_directory_path(error);
  if (error) parent = "/tmp";
  fs::create_directories(parent, error);
  std::string pattern = fs::absolute(parent / "qora-symbolize-XXXXXX", error).string();
  if (error || mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::vector<std::string> SymbolizerArguments(const SymbolizerSettings& settings) {
  return {
      "--output-style=JSON",
      "--inlines",
      settings.linkageNames ? "--functions=linkage" : "--functions=short",
      "--demangle",
      // Addresses are offsets from the image's base, as a minidump gives them.
      "--relative-address",
      // Never to the network, whatever a DEBUGINFOD_URLS would say.
      "--no-debuginfod",
      "--cache-size=" + std::to_string(settings.cacheBytes),
  };
}

}  // namespace

Symbolizer::Symbolizer(SymbolizerSettings settings) : settings_(std::move(settings)) {
  std::error_code error;
  available_ = !settings_.executable.empty() && fs::is_regular_file(settings_.executable, error) &&
               access(settings_.executable.c_str(), X_OK) == 0;
  if (!available_) return;
  workFolder_ = MakePrivateFolder(settings_.workFolder);
  // The paths go into the symbolizer's request lines in quotes.
  if (workFolder_.empty() || workFolder_.string().find_first_of("\"\n\r") != std::string::npos) {
    available_ = false;
    return;
  }
  folders_ = std::make_unique<ModuleFolders>(settings_.storeRoot, workFolder_, settings_.maxModuleFolders);
  arguments_ = SymbolizerArguments(settings_);
}

Symbolizer::~Symbolizer() {
  child_.reset();
  if (!workFolder_.empty()) {
    std::error_code error;
    fs::remove_all(workFolder_, error);
  }
}

std::string Symbolizer::UnavailableNotice() const {
  if (available_) return {};
  return "crash frames keep their module and offset: no symbolizer at " + settings_.executable +
         " (install Debian's llvm-16)";
}

Symbolizer::Counters Symbolizer::counters() const {
  const std::lock_guard lock(countersMutex_);
  return counters_;
}

bool Symbolizer::EnsureChild(Clock::time_point now) {
  if (child_) return true;
  if (now < nextStart_) return false;
  std::string error;
  child_ = SymbolizerChild::Start(settings_.executable, arguments_, workFolder_, settings_.limits, error);
  if (!child_) {
    {
      const std::lock_guard lock(countersMutex_);
      counters_.lastStartError = error;
    }
    DropChild(now);
    return false;
  }
  const std::lock_guard lock(countersMutex_);
  ++counters_.childrenStarted;
  return true;
}

void Symbolizer::DropChild(Clock::time_point now) {
  if (child_) {
    child_.reset();
    const std::lock_guard lock(countersMutex_);
    ++counters_.childrenKilled;
  }
  failuresInARow_ = std::min(failuresInARow_ + 1, 64u);
  // One failure restarts at once, so that one broken file costs one frame; a child that keeps failing
  // waits longer each time.
  if (failuresInARow_ < 2) return;
  auto pause = settings_.firstBackOff;
  for (unsigned i = 2; i < failuresInARow_ && pause.count() > 0 && pause < settings_.longestBackOff; ++i) pause *= 2;
  nextStart_ = now + std::min(pause, settings_.longestBackOff);
}

FrameAnswer Symbolizer::AskChild(const fs::path& image, uint64_t address, Clock::time_point deadline, bool& failed) {
  FrameAnswer answer;
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(address));
  const std::string request = "CODE \"" + image.string() + "\" " + hex + "\n";
  const auto reply = child_->Ask(request, deadline, settings_.maxAnswerLineBytes);
  if (reply.outcome == SymbolizerChild::Outcome::kAnswered) {
    const ParsedAnswer parsed = ParseSymbolizerAnswer(reply.line, address);
    if (parsed.aboutAddress && !child_->SaidMore()) {
      failuresInARow_ = 0;
      answer.status = parsed.frame ? FrameStatus::kNamed : FrameStatus::kUnknown;
      answer.frame = parsed.frame;
      return answer;
    }
  }
  failed = true;
  answer.status = FrameStatus::kFailed;
  return answer;
}

std::vector<FrameAnswer> Symbolizer::Symbolize(const std::vector<SymbolQuery>& queries) {
  std::vector<FrameAnswer> answers(queries.size());
  if (!available_) return answers;
  const std::lock_guard lock(mutex_);
  const Clock::time_point budgetEnd = Clock::now() + settings_.dumpBudget;
  // A module whose files made the child fail once is not asked about again in this dump: a broken file
  // costs one deadline per dump, not one per frame.
  std::set<std::string> failedModules;
  for (size_t i = 0; i < queries.size(); ++i) {
    const SymbolQuery& query = queries[i];
    const Clock::time_point now = Clock::now();
    if (now >= budgetEnd) break;
    const auto prepared = folders_->Prepare(query);
    if (folders_->TakeCleared()) child_.reset();  // its cache holds paths that are gone
    if (prepared.lookup == ModuleFolders::Lookup::kNoSymbols) {
      answers[i].status = FrameStatus::kNoSymbols;
      continue;
    }
    if (prepared.lookup == ModuleFolders::Lookup::kUnusable || (query.isCaller && query.offset == 0)) {
      answers[i].status = FrameStatus::kUnknown;
      continue;
    }
    if (failedModules.count(prepared.key) != 0) {
      answers[i].status = FrameStatus::kFailed;
      continue;
    }
    if (child_ && !child_->Quiet()) DropChild(now);
    if (!EnsureChild(now)) continue;
    const uint64_t address = query.isCaller ? query.offset - 1 : query.offset;
    const Clock::time_point deadline = std::min(now + settings_.requestDeadline, budgetEnd);
    bool failed = false;
    answers[i] = AskChild(prepared.image, address, deadline, failed);
    if (failed) {
      failedModules.insert(prepared.key);
      DropChild(Clock::now());
    }
  }
  return answers;
}

}  // namespace qora::collector
