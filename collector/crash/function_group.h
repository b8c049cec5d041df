#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qora::collector {

// One frame of a crash's stack as grouping sees it: the module's file name (empty when the address is
// in no module) and the function the symbolizer named (empty when none). That is the innermost function
// at the address, inlined or not, not the one its code was inlined into: whether the compiler inlines a
// call changes from build to build (optimisation level, a caller that grew, another compiler), while
// the function whose source line crashed stays, so that one bug stays one group across releases.
struct NamedFrame {
  std::string module;
  std::string function;
};

// Modules of the system and of the compilers' runtimes, whose frames say where the product called in,
// not where its bug is. Compared without regard to case.
bool IsSystemModule(std::string_view moduleFileName);

// The group of a symbolicated crash: module, function, code, without version or offset, so that one
// bug stays one group across releases. Its text has three fields split by blanks,
//
//     sample.exe Depth3 0xC0000005
//
// and its id is CrashSignatureId of the text, as for the signature by offset.
struct FunctionGroup {
  std::string module;
  std::string function;
  uint32_t code = 0;
  std::string text;
  std::string id;
};

// The group of the crashing frame, innermost first: the first frame when it is in the product's own
// code, else the first frame in a module that is not the system's. Nothing when that frame has no
// function name (or there is no such frame): the crash keeps its signature by offset.
std::optional<FunctionGroup> GroupByFunction(const std::vector<NamedFrame>& frames, uint32_t code);

}  // namespace qora::collector
