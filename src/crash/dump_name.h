#pragma once

#include <stdint.h>

#include "common/text/bounded_text.h"
#include "reporting/client_session.h"
#include "reporting/client_version.h"

namespace qora {

// A dump waits for its upload under a name that carries what the upload needs besides its bytes, so
// that no second file has to stay in step with it:
//
//   <UTC time as yyyymmddhhmmssmmm>_<csid>_<cid>_<client version>.dmp
//
// The time leads at a fixed width, so the names sort oldest first. The version may be empty.
struct DumpStamp {
  uint32_t year;
  uint32_t month;
  uint32_t day;
  uint32_t hour;
  uint32_t minute;
  uint32_t second;
  uint32_t millisecond;
};

constexpr uint32_t kDumpStampDigits = 17;
// The stamp, three separators, two ids, the version, ".dmp" and the terminator.
constexpr uint32_t kDumpNameCapacity = kDumpStampDigits + 3 + 2 * kLongestId + kClientVersionCapacity - 1 + 4 + 1;
typedef BoundedText<WideChar, kDumpNameCapacity> DumpNameText;

extern const WideChar kDumpNamePattern[];  // "*.dmp", for a search of the dumps folder

void BuildDumpName(const DumpStamp& stamp, const ClientSession& session, const char* version, DumpNameText& name);

// What a dump's name tells the upload.
struct DumpNameFields {
  ClientSession session;
  ClientVersionText version;
};

// Reads a name of the form above. False for any other name (the fields then hold nothing usable):
// such a file is not the agent's, and is neither sent nor counted.
bool ParseDumpName(const WideChar* name, DumpNameFields& fields);

// Whether `name` sorts before `other`: the older of two dumps.
bool DumpNameBefore(const WideChar* name, const WideChar* other);

}  // namespace qora
