#include "crash/crash_analysis.h"

#include <algorithm>

#include "crash/crash_signature.h"
#include "crash/minidump_reader.h"
#include "crash/stack_scan.h"

namespace qora::collector {

namespace {

// "module+0xoffset" for each frame: unwound where any caller was found through a binary's tables,
// else the stack scan's, so that a dump without binaries is shown exactly as before.
std::vector<std::string> FrameTexts(const Minidump& dump, const ModuleBinaries& binaries) {
  std::vector<std::string> texts;
  const std::vector<UnwoundFrame> unwound = UnwindStack(dump, binaries);
  const bool unwoundAny = std::any_of(unwound.begin(), unwound.end(), [](const UnwoundFrame& frame) {
    return frame.trust == FrameTrust::Cfi || frame.trust == FrameTrust::FramePointer;
  });
  if (unwoundAny) {
    for (const UnwoundFrame& frame : unwound) {
      texts.push_back(FrameText(dump, StackFrame{frame.address, frame.module, frame.offset, std::nullopt}));
    }
    return texts;
  }
  for (const StackFrame& frame : ScanStack(dump)) texts.push_back(FrameText(dump, frame));
  return texts;
}

}  // namespace

CrashAnalysis AnalyzeCrashDump(std::string_view bytes, const ModuleBinaries& binaries) {
  CrashAnalysis analysis;
  const MinidumpReading reading = ReadMinidump(bytes);
  if (!reading.dump) {
    analysis.problem = std::string(MinidumpErrorText(reading.error));
    analysis.signatureId = std::string(kUnreadableGroup);
    analysis.signature = "unreadable dump";
    return analysis;
  }
  const Minidump& dump = *reading.dump;
  const CrashSignature signature = SignCrash(dump);
  analysis.readable = true;
  analysis.signatureId = signature.id;
  analysis.signature = signature.text;
  analysis.module = signature.module;
  analysis.moduleVersion = signature.version;
  analysis.code = signature.code;
  analysis.frames = FrameTexts(dump, binaries);
  analysis.os = std::to_string(dump.system.majorVersion) + "." + std::to_string(dump.system.minorVersion) + "." +
                std::to_string(dump.system.buildNumber);
  analysis.cpu = dump.system.cpu == CpuArchitecture::X86 ? "x86" : "x64";
  for (const MinidumpModule& module : dump.modules) {
    for (const std::string* id : {&module.codeId, &module.debugId}) {
      if (!id->empty() && analysis.moduleIds.size() < kMaxRecordedModuleIds) analysis.moduleIds.push_back(*id);
    }
  }
  return analysis;
}

}  // namespace qora::collector
