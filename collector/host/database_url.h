#pragma once

#include <string>
#include <string_view>

namespace qora::collector {

// The URL as it may be shown: a password in it ("postgresql://user:secret@host/db", or a
// "password=" query parameter) is replaced by "***". Anything else is shown as it is.
std::string RedactedDatabaseUrl(std::string_view url);

// The first line of the file (without its line ending), for secrets kept out of the command line.
// Throws std::runtime_error naming the file when it cannot be read or its first line is empty.
std::string FirstLineOfFile(const std::string& path);

}  // namespace qora::collector
