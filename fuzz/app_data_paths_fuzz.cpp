// The two files below the user's application-data folder, from any folder text the shell could give:
// the log path is whole or refused (a cut path could name another file), and the session path is the
// folder and its suffix, cut at its capacity, or empty without a folder.
#include <vector>

#include "fuzz_input.h"
#include "log/log_path.h"
#include "reporting/session_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  if ((input.Byte() & 1) == 0) {
    const std::string folder = qora::fuzz::UpToNul(input.Text(600));
    const std::vector<char> held = qora::fuzz::Terminated(folder);
    qora::LogPathText path;
    for (char& c : path.chars) c = 'l';
    const bool built = qora::BuildLogPath(held.data(), path);
    QORA_REQUIRE(qora::fuzz::HeldLength(path.chars, qora::kLogPathCapacity) < qora::kLogPathCapacity);
    const std::string whole = folder + qora::kLogFileSuffix;
    QORA_REQUIRE(built == (!folder.empty() && whole.size() < qora::kLogPathCapacity));
    if (built) QORA_REQUIRE(std::string(path.chars) == whole);
  } else {
    const std::u16string folder = qora::fuzz::UpToNul(input.WideText(600));
    const std::vector<char16_t> held = qora::fuzz::Terminated(folder);
    qora::SessionPathText path;
    for (WideChar& c : path.chars) c = u's';
    qora::BuildClientSessionPath(held.data(), path);
    QORA_REQUIRE(qora::fuzz::HeldLength(path.chars, qora::kSessionPathCapacity) < qora::kSessionPathCapacity);
    const std::u16string expected = folder.empty() ? std::u16string() : folder + u"\\QORA\\client_session.txt";
    QORA_REQUIRE(std::u16string(path.chars) == expected.substr(0, qora::kSessionPathCapacity - 1));
  }
  return 0;
}
