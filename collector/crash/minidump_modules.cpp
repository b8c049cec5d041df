// The module list of a minidump: each module's image range, name, file version and CodeView ids.
#include <algorithm>
#include <string_view>

#include "crash/hex_text.h"
#include "crash/minidump_lists.h"
#include "crash/utf16_text.h"
#include "events/utf8_text.h"

namespace qora::collector::minidump_detail {
namespace {

// MINIDUMP_MODULE, 108 bytes.
constexpr size_t kModuleSize = 108;
constexpr size_t kModuleBase = 0;
constexpr size_t kModuleImageSize = 8;
constexpr size_t kModuleChecksum = 12;
constexpr size_t kModuleTimeStamp = 16;
constexpr size_t kModuleNameRva = 20;
constexpr size_t kModuleVersionInfo = 24;  // VS_FIXEDFILEINFO, 52 bytes
constexpr size_t kModuleCodeView = 76;     // location: size, then RVA

// VS_FIXEDFILEINFO, relative to its start.
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr size_t kFileVersionHigh = 8;
constexpr size_t kFileVersionLow = 12;

constexpr uint32_t kCodeViewRsds = 0x53445352;  // "RSDS"
constexpr uint32_t kCodeViewNb10 = 0x3031424E;  // "NB10"

// A MINIDUMP_STRING: a 32-bit length in bytes, then that many bytes of UTF-16. A name ends at its
// first NUL, should the writer have counted its terminator.
Fault ReadName(ByteWindow file, uint32_t rva, std::string& name) {
  const auto length = file.Slice(rva, 4);
  if (!length) return MinidumpError::ModuleNameOutOfRange;
  const uint32_t bytes = length->U32(0);
  if (bytes / 2 > kMaxModuleNameUnits) return MinidumpError::ModuleNameTooLong;
  if (bytes % 2 != 0) return MinidumpError::ModuleNameInvalid;
  const auto units = file.Slice(uint64_t{rva} + 4, bytes);
  if (!units) return MinidumpError::ModuleNameOutOfRange;
  size_t count = 0;
  while (count < bytes / 2 && units->U16(2 * count) != 0) ++count;
  if (count == 0) return MinidumpError::ModuleNameInvalid;
  name = Utf16LeToUtf8(*units->Slice(0, 2 * count));
  return std::nullopt;
}

// The PDB name of a CodeView record: up to its NUL or the record's end.
std::optional<std::string> DebugFileName(ByteWindow tail) {
  const std::string_view bytes(reinterpret_cast<const char*>(tail.data()), tail.size());
  const std::string_view name = bytes.substr(0, bytes.find('\0'));
  if (name.size() > kMaxDebugFileBytes) return std::nullopt;
  return ToValidUtf8(name);
}

// CodeView records carry the ids a symbol server files the debug information under. They are extra
// knowledge: a record of another kind, or one too short for its kind, leaves the module without ids.
void ReadCodeView(ByteWindow record, MinidumpModule& module) {
  if (record.size() < 4) return;
  const uint32_t signature = record.U32(0);
  if (signature == kCodeViewRsds && record.size() >= 24) {
    const auto name = DebugFileName(*record.Slice(24, record.size() - 24));
    if (!name) return;
    std::string id = HexText(record.U32(4), HexCase::Upper, 8) + HexText(record.U16(8), HexCase::Upper, 4) +
                     HexText(record.U16(10), HexCase::Upper, 4);
    for (size_t i = 12; i < 20; ++i) id += HexText(record.U8(i), HexCase::Upper, 2);
    module.debugId = id + HexText(record.U32(20), HexCase::Upper);
    module.debugFile = *name;
  } else if (signature == kCodeViewNb10 && record.size() >= 16) {
    const auto name = DebugFileName(*record.Slice(16, record.size() - 16));
    if (!name) return;
    module.debugId = HexText(record.U32(8), HexCase::Upper, 8) + HexText(record.U32(12), HexCase::Upper);
    module.debugFile = *name;
  }
}

Fault ReadModule(ByteWindow file, ByteWindow record, CpuArchitecture cpu, MinidumpModule& module) {
  module.base = record.U64(kModuleBase);
  module.size = record.U32(kModuleImageSize);
  module.checksum = record.U32(kModuleChecksum);
  module.timeStamp = record.U32(kModuleTimeStamp);
  if (module.size == 0) return MinidumpError::ModuleEmpty;
  if (!FitsAddressSpace(cpu, module.base, module.size)) return MinidumpError::ModuleRangeInvalid;
  if (const Fault fault = ReadName(file, record.U32(kModuleNameRva), module.name)) return fault;

  const ByteWindow info = *record.Slice(kModuleVersionInfo, 52);
  if (info.U32(0) == kFixedFileInfoSignature) {
    const uint32_t high = info.U32(kFileVersionHigh);
    const uint32_t low = info.U32(kFileVersionLow);
    module.fileVersion = std::array<uint16_t, 4>{static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high),
                                                 static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low)};
  }
  module.codeId = HexText(module.timeStamp, HexCase::Upper, 8) + HexText(module.size, HexCase::Lower);

  const uint32_t codeViewSize = record.U32(kModuleCodeView);
  if (codeViewSize != 0) {
    const auto codeView = file.Slice(record.U32(kModuleCodeView + 4), codeViewSize);
    if (!codeView) return MinidumpError::CodeViewOutOfRange;
    ReadCodeView(*codeView, module);
  }
  return std::nullopt;
}

}  // namespace

Fault ReadModuleList(ByteWindow file, ByteWindow stream, CpuArchitecture cpu, std::vector<MinidumpModule>& modules) {
  ListEntries entries;
  if (const Fault fault = ReadListEntries(stream, kModuleSize, kMaxMinidumpModules, MinidumpError::TooManyModules,
                                          entries)) {
    return fault;
  }
  modules.resize(entries.count);
  for (uint32_t i = 0; i < entries.count; ++i) {
    if (const Fault fault = ReadModule(file, entries[i], cpu, modules[i])) return fault;
  }

  std::vector<const MinidumpModule*> byBase;
  for (const MinidumpModule& module : modules) byBase.push_back(&module);
  std::sort(byBase.begin(), byBase.end(), [](const auto* a, const auto* b) { return a->base < b->base; });
  for (size_t i = 1; i < byBase.size(); ++i) {
    if (byBase[i - 1]->end() > byBase[i]->base) return MinidumpError::ModulesOverlap;
  }
  return std::nullopt;
}

}  // namespace qora::collector::minidump_detail
