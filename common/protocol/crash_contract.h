#pragma once

// What an agent built with crash dumps shares with its client and with the collector.
//
// With the client, on one machine, both named by the client's process id in decimal like its events:
//   - a shared memory block "QORA_crash_info-<pid>" of kCrashInfoBlockBytes bytes, which the client's
//     crash handling fills in before it sets the caught-crash or last-chance event (CrashInfoBlock);
//   - a manual-reset event "QORA_dump_taken-<pid>", created only by an agent that takes dumps, and set
//     by it once the dump is written (or once it has given up on it). A client that finds no such event
//     does not wait; one that finds it waits at most kDumpTakenWaitMillis.
//
// With the collector, on port 80:
//
//   POST /crash_upload HTTP/1.1
//   Host: <web server host>
//   Content-Type: multipart/form-data; boundary=<boundary>
//   Content-Length: <body bytes>
//   Connection: close
//
// and a body of five parts, in this order: cid, csid, product, version, and the dump as
// upload_file_minidump (upload_request.h spells out every byte). A 2xx answer means the dump is safe.

#include <stdint.h>

#include "common/text/wide_char.h"

namespace qora {

inline constexpr char kCrashInfoBlockPrefix[] = "QORA_crash_info";
inline constexpr char kDumpTakenEventPrefix[] = "QORA_dump_taken";
inline constexpr uint32_t kDumpTakenWaitMillis = 10000;

// The block's layout, the same for 32-bit and 64-bit programs: the crashing thread's id, four bytes
// kept zero, and the address of that thread's EXCEPTION_POINTERS in the client (zero when unknown). A
// thread id of zero means the block holds nothing.
struct CrashInfoBlock {
  uint32_t threadId;
  uint32_t reserved;
  uint64_t exceptionPointers;
};
inline constexpr uint32_t kCrashInfoBlockBytes = 16;
static_assert(sizeof(CrashInfoBlock) == kCrashInfoBlockBytes, "the block's layout is fixed");

inline constexpr char kCrashUploadPath[] = "/crash_upload";
inline constexpr char kUploadCidField[] = "cid";
inline constexpr char kUploadCsidField[] = "csid";
inline constexpr char kUploadProductField[] = "product";
inline constexpr char kUploadVersionField[] = "version";
inline constexpr char kUploadDumpField[] = "upload_file_minidump";
inline constexpr char kUploadProduct[] = "QORAClient";

// The dumps wait for their upload below the user's roaming application-data folder, at most this many.
inline constexpr WideChar kDumpsFolderBelowAppData[] = QORA_WIDE("\\QORA\\dumps");
inline constexpr uint32_t kKeptDumps = 5;

}  // namespace qora
