#include "crash/function_group.h"

#include <array>
#include <cstdio>

#include "crash/crash_signature.h"

namespace qora::collector {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameIgnoringCase(text.substr(0, prefix.size()), prefix);
}

constexpr std::array<std::string_view, 24> kSystemModules = {
    "ntdll.dll",    "kernel32.dll",    "kernelbase.dll", "msvcrt.dll",   "ucrtbase.dll",  "ucrtbased.dll",
    "user32.dll",   "win32u.dll",      "gdi32.dll",      "gdi32full.dll", "combase.dll",  "ole32.dll",
    "rpcrt4.dll",   "advapi32.dll",    "sechost.dll",    "ws2_32.dll",   "msvcp140.dll",  "vcruntime140.dll",
    "vcruntime140_1.dll", "msvcp_win.dll", "wow64.dll",  "wow64win.dll", "wow64cpu.dll",  "libgcc_s_seh-1.dll",
};

// A blank or a control character would split the text's fields.
std::string FieldText(std::string_view text) {
  std::string field;
  for (char c : text) field += static_cast<unsigned char>(c) <= ' ' ? '_' : c;
  return field;
}

}  // namespace

bool IsSystemModule(std::string_view name) {
  for (std::string_view system : kSystemModules) {
    if (SameIgnoringCase(name, system)) return true;
  }
  // The API sets that forward to the system's DLLs.
  return StartsIgnoringCase(name, "api-ms-win-") || StartsIgnoringCase(name, "ext-ms-win-");
}

std::optional<FunctionGroup> GroupByFunction(const std::vector<NamedFrame>& frames, uint32_t code) {
  const NamedFrame* crashing = nullptr;
  for (const NamedFrame& frame : frames) {
    if (!frame.module.empty() && !IsSystemModule(frame.module)) {
      crashing = &frame;
      break;
    }
  }
  if (crashing == nullptr || crashing->function.empty()) return std::nullopt;
  FunctionGroup group;
  group.module = crashing->module;
  group.function = crashing->function;
  group.code = code;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  group.text = FieldText(group.module) + " " + FieldText(group.function) + " " + hex;
  group.id = CrashSignatureId(group.text);
  return group;
}

}  // namespace qora::collector
