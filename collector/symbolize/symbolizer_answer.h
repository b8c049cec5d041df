#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "symbolize/symbol_query.h"

namespace qora::collector {

// What an answer may hold before it is cut: a name or path past kMaxAnswerTextBytes keeps its first
// bytes; past kMaxInlinedCalls only the innermost calls and the real function are kept.
inline constexpr size_t kMaxAnswerTextBytes = 1024;
inline constexpr size_t kMaxInlinedCalls = 32;

struct ParsedAnswer {
  // The line is an answer about this address: when false the child is out of step with its requests
  // (or is not the symbolizer) and must not be asked again.
  bool aboutAddress = false;
  std::optional<SymbolizedFrame> frame;  // nothing when the symbolizer found no function, file or line
};

// Reads one line of llvm-symbolizer's --output-style=JSON answer to `CODE <module> <address>`:
//   {"Address":"0x1004","ModuleName":"…","Symbol":[{"FunctionName":"Depth3","FileName":"…","Line":3,…},…]}
// or {"Address":…,"Error":{"Message":"…"}}. The line comes from a child that read hostile files, so it
// is checked as hostile: its nesting, types and lengths; nothing in it is trusted to be well formed.
ParsedAnswer ParseSymbolizerAnswer(std::string_view line, uint64_t address);

}  // namespace qora::collector
