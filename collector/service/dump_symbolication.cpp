#include "service/dump_symbolication.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "crash/crash_signature.h"
#include "crash/function_group.h"
#include "crash/minidump_reader.h"
#include "crash/stack_scan.h"
#include "crash/stack_unwind.h"
#include "service/store_binaries.h"

namespace qora::collector {
namespace {

// The unwinder's frames where it found any caller through a binary, else the scan's, as the analysis at
// intake chooses; the scan's frames after the first are marked as found by scanning.
std::vector<UnwoundFrame> FramesOf(const Minidump& dump, const ModuleBinaries& binaries) {
  std::vector<UnwoundFrame> unwound = UnwindStack(dump, binaries);
  const bool unwoundAny = std::any_of(unwound.begin(), unwound.end(), [](const UnwoundFrame& frame) {
    return frame.trust == FrameTrust::Cfi || frame.trust == FrameTrust::FramePointer;
  });
  if (unwoundAny) return unwound;
  std::vector<UnwoundFrame> scanned;
  for (const StackFrame& frame : ScanStack(dump)) {
    scanned.push_back(UnwoundFrame{frame.address, frame.module, frame.offset, frame.foundAt.value_or(0),
                                   scanned.empty() ? FrameTrust::Context : FrameTrust::Scan});
  }
  return scanned;
}

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

nlohmann::json TextOrNull(const std::string& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); }

// A line means something only beside its file.
nlohmann::json LineOrNull(const std::string& file, const std::optional<uint32_t>& line) {
  return !file.empty() && line ? nlohmann::json(*line) : nlohmann::json(nullptr);
}

// Inlined calls a dump's stack keeps in all: a stack of 64 frames of deep chains from a hostile debug
// file stays a row of bounded size, while real chains (a few calls in a few frames) are kept whole.
constexpr size_t kMaxInlinedCallsPerDump = 256;

// The functions the frame's code was inlined into, innermost first, each with the file and line of
// the call that was inlined; the last is the function the code really is in. A chain longer than what
// is left of the dump's allowance keeps its innermost calls and its real function; once the allowance
// is spent (the outermost frames of such a stack), a frame keeps none.
nlohmann::json InlinedJson(const std::vector<InlinedCall>& calls, size_t& allowance) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < calls.size() && allowance > 0; ++i) {
    if (i + 1 < calls.size() && allowance == 1) i = calls.size() - 1;
    const InlinedCall& call = calls[i];
    list.push_back({{"function", TextOrNull(call.function)},
                    {"file", TextOrNull(call.file)},
                    {"line", LineOrNull(call.file, call.line)}});
    --allowance;
  }
  return list;
}

}  // namespace

std::optional<CrashRegrouping> SymbolicateDump(std::string_view bytes, const std::filesystem::path& storeRoot,
                                               Symbolizer& symbolizer) {
  const MinidumpReading reading = ReadMinidump(bytes);
  if (!reading.dump) return std::nullopt;
  const Minidump& dump = *reading.dump;
  StoreBinaries binaries(storeRoot, dump);
  const std::vector<UnwoundFrame> frames = FramesOf(dump, binaries.Callback());

  std::vector<SymbolQuery> queries;
  std::vector<size_t> queryOfFrame(frames.size(), SIZE_MAX);
  for (size_t f = 0; f < frames.size(); ++f) {
    if (!frames[f].module) continue;
    const MinidumpModule& module = dump.modules[*frames[f].module];
    queryOfFrame[f] = queries.size();
    queries.push_back(SymbolQuery{ModuleFileName(module.name), module.codeId, module.debugFile, module.debugId,
                                  frames[f].offset, f > 0});
  }
  const std::vector<FrameAnswer> answers = symbolizer.Symbolize(queries);

  CrashRegrouping regrouping;
  std::vector<NamedFrame> named;
  size_t inlinedAllowance = kMaxInlinedCallsPerDump;
  nlohmann::json stack = nlohmann::json::array();
  for (size_t f = 0; f < frames.size(); ++f) {
    const UnwoundFrame& frame = frames[f];
    NamedFrame name;
    if (frame.module) name.module = ModuleFileName(dump.modules[*frame.module].name);
    std::string file;
    std::optional<uint32_t> line;
    std::vector<InlinedCall> inlinedInto;
    if (queryOfFrame[f] < answers.size()) {
      const FrameAnswer& answer = answers[queryOfFrame[f]];
      if (answer.status == FrameStatus::kNamed && answer.frame) {
        // The innermost function at the address, inlined or not, with its line: where the crash was,
        // and what names its group (function_group.h says why not the function it was inlined into).
        name.function = answer.frame->function;
        file = answer.frame->file;
        line = answer.frame->line;
        inlinedInto = answer.frame->inlinedInto;
      }
    }
    stack.push_back({{"module", TextOrNull(name.module)},
                     {"offset", Hex(frame.offset)},
                     {"function", TextOrNull(name.function)},
                     {"file", TextOrNull(file)},
                     {"line", LineOrNull(file, line)},
                     {"trust", std::string(FrameTrustName(frame.trust))},
                     {"inlined_into", InlinedJson(inlinedInto, inlinedAllowance)}});
    regrouping.frames.push_back(FrameText(dump, StackFrame{frame.address, frame.module, frame.offset, std::nullopt}));
    named.push_back(std::move(name));
  }
  regrouping.stack = stack.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  if (const std::optional<FunctionGroup> group = GroupByFunction(named, dump.exception.code)) {
    regrouping.signatureId = group->id;
    regrouping.signature = group->text;
    regrouping.module = group->module;
    regrouping.function = group->function;
    regrouping.code = group->code;
  } else {
    const CrashSignature signature = SignCrash(dump);
    regrouping.signatureId = signature.id;
    regrouping.signature = signature.text;
    regrouping.module = signature.module;
    regrouping.moduleVersion = signature.version;
    regrouping.code = signature.code;
  }
  return regrouping;
}

}  // namespace qora::collector
