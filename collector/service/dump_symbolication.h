#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "store/crash_jobs.h"
#include "symbolize/symbolizer.h"

namespace qora::collector {

// A stored dump analysed again with what the symbol store holds now: unwound with its modules' images,
// each frame named by the symbolizer, and grouped by the crashing function when it has a name (else by
// offset, as at intake). Nothing for a dump the reader refuses. The stack is JSON, a list of objects
// with module (null when in none), offset ("0x…"), function, file, line (null when unknown), trust and
// inlined_into: the functions the code at the address was inlined into, innermost first, each with the
// file and line of the inlined call (an empty list when it was not inlined).
std::optional<CrashRegrouping> SymbolicateDump(std::string_view bytes, const std::filesystem::path& storeRoot,
                                               Symbolizer& symbolizer);

}  // namespace qora::collector
