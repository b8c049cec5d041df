#pragma once

// The repair page's address, which the agent opens in the user's browser on port 80 of the web server:
//
//   http://<host>/corrupt_install.php?file_name=<name>&os_version=<major>.<minor>&file_length=<bytes>
//
// The file name goes in unencoded (blanks, backslashes, '&' and '=' as they are) except for a double
// quote, which travels as %22; the browser adds its own escapes on the way.

namespace qora {

inline constexpr char kRepairPath[] = "/corrupt_install.php";
inline constexpr char kFileNameKey[] = "file_name";
inline constexpr char kOsVersionKey[] = "os_version";
inline constexpr char kFileLengthKey[] = "file_length";

}  // namespace qora
