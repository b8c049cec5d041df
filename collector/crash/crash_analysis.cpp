#include "crash/crash_analysis.h"

#include "crash/crash_signature.h"
#include "crash/minidump_reader.h"
#include "crash/stack_scan.h"

namespace qora::collector {

CrashAnalysis AnalyzeCrashDump(std::string_view bytes) {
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
  for (const StackFrame& frame : ScanStack(dump)) analysis.frames.push_back(FrameText(dump, frame));
  analysis.os = std::to_string(dump.system.majorVersion) + "." + std::to_string(dump.system.minorVersion) + "." +
                std::to_string(dump.system.buildNumber);
  analysis.cpu = dump.system.cpu == CpuArchitecture::X86 ? "x86" : "x64";
  return analysis;
}

}  // namespace qora::collector
