#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "crash/minidump.h"

namespace qora::collector {

// Limits on what one dump may claim. A dump past any of them is refused, so that a hostile count
// never becomes a large allocation; real dumps of the client stay far below them.
inline constexpr uint32_t kMaxMinidumpStreams = 256;
inline constexpr uint32_t kMaxMinidumpModules = 1024;
inline constexpr uint32_t kMaxMinidumpThreads = 4096;
// Wine's dump writer keeps the unwind record of every function of every module as a range of its own:
// about three thousand for a program that loads nothing beyond the system's three DLLs.
inline constexpr uint32_t kMaxMinidumpMemoryRanges = 1 << 18;
inline constexpr uint32_t kMaxModuleNameUnits = 4096;  // UTF-16 code units in a module's name
inline constexpr uint32_t kMaxDebugFileBytes = 1024;   // a longer PDB name leaves the module without debug ids
inline constexpr uint32_t kMaxExceptionParameters = 15;
// The crashing thread's stack is kept from the stack pointer up to at most this many bytes.
inline constexpr size_t kMaxStackBytes = 256 * 1024;

// Why a dump was refused.
enum class MinidumpError {
  TooShort,              // shorter than the header
  BadSignature,          // not "MDMP"
  BadVersion,            // not the format's version
  TooManyStreams,
  DirectoryOutOfRange,
  StreamOutOfRange,      // a directory entry points past the end
  DuplicateStream,       // a stream the reader takes appears twice
  MissingSystemInfo,
  MissingModuleList,
  MissingThreadList,
  MissingException,
  StreamTooShort,        // a stream is shorter than its fixed part or than its count of entries
  UnsupportedArchitecture,
  TooManyModules,
  ModuleNameOutOfRange,
  ModuleNameTooLong,
  ModuleNameInvalid,     // odd length or empty
  CodeViewOutOfRange,
  ModuleEmpty,           // image size zero
  ModuleRangeInvalid,    // wraps, or lies past a 32-bit address space
  ModulesOverlap,
  TooManyThreads,
  DuplicateThread,
  ThreadStackOutOfRange,
  ThreadContextOutOfRange,
  TooManyMemoryRanges,
  MemoryRangeOutOfRange,
  MemoryRangeEmpty,
  MemoryRangesOverlap,
  TooManyExceptionParameters,
  ExceptionThreadMissing,  // no thread in the thread list has the exception's thread id
  ContextOutOfRange,
  ContextTooSmall,
  ContextArchitectureMismatch,
};

// A short lower-case reason, for logs and for the uploader's answer.
std::string_view MinidumpErrorText(MinidumpError error);

struct MinidumpReading {
  std::optional<Minidump> dump;  // present exactly when the dump was read
  MinidumpError error = MinidumpError::TooShort;  // why not, when it was not
};

// Reads a minidump held in memory. Every offset, size and count in it is checked against the bytes
// before use; a dump that breaks any rule is refused as a whole, with the first reason found. The
// result holds copies, so the bytes need not outlive it.
//
// The dump must hold the system information, the module list, the thread list and the exception
// stream, each once; the exception's thread must be in the thread list. The crashing thread's stack
// comes from its own stack descriptor, or, where that is empty, from the memory list's range that
// holds its stack pointer (none when there is no such range).
MinidumpReading ReadMinidump(const uint8_t* data, size_t size);
MinidumpReading ReadMinidump(std::string_view bytes);

}  // namespace qora::collector
