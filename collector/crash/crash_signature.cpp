#include "crash/crash_signature.h"

#include "crash/hex_text.h"

namespace qora::collector {
namespace {

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string ModuleFileName(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.size() > kMaxSignatureModuleBytes) {
    size_t cut = kMaxSignatureModuleBytes;
    while (cut > 0 && IsContinuationByte(name[cut])) --cut;
    name.resize(cut);
  }
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) c = '_';
  }
  return name;
}

std::string CrashSignatureId(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (char c : text) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    hash ^= static_cast<unsigned char>(lower);
    hash *= 0x100000001b3ULL;
  }
  return HexText(hash, HexCase::Lower, 16);
}

CrashSignature MakeCrashSignature(std::optional<std::string_view> modulePath,
                                  const std::optional<std::array<uint16_t, 4>>& version, uint64_t offset,
                                  uint32_t code) {
  CrashSignature signature;
  signature.inModule = modulePath.has_value();
  signature.module = signature.inModule ? ModuleFileName(*modulePath) : std::string(kUnknownModule);
  if (signature.module.empty()) signature.module = "_";
  signature.version = "-";
  if (signature.inModule && version) {
    const auto& v = *version;
    signature.version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                        std::to_string(v[3]);
  }
  signature.offset = offset;
  signature.code = code;
  signature.text = signature.module + " " + signature.version + " " + (signature.inModule ? "+" : "") +
                   "0x" + HexText(offset, HexCase::Lower) + " 0x" + HexText(code, HexCase::Upper, 8);
  signature.id = CrashSignatureId(signature.text);
  return signature;
}

CrashSignature SignCrash(const Minidump& dump) {
  const uint64_t address = dump.exception.address;
  if (const MinidumpModule* module = dump.ModuleAt(address)) {
    return MakeCrashSignature(module->name, module->fileVersion, address - module->base, dump.exception.code);
  }
  return MakeCrashSignature(std::nullopt, std::nullopt, address, dump.exception.code);
}

}  // namespace qora::collector
