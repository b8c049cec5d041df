#include "common/console/progress_line.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qora {

std::string HumanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024.0 && unit < 4) {
    bytes /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

bool ProgressLine::OnTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

ProgressLine::ProgressLine(std::string what, std::uint64_t totalFiles, std::uint64_t totalBytes)
    : what_(std::move(what)),
      totalFiles_(totalFiles),
      totalBytes_(totalBytes),
      enabled_(OnTerminal()),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(std::uint64_t files, std::uint64_t bytes) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // A terminal that is rewritten for every small file costs more than the work it shows.
  if (shown_ && now - shownAt_ < std::chrono::milliseconds(100) && files < totalFiles_) return;
  shownAt_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  char text[160];
  const int length = std::snprintf(text, sizeof text, "%s: %llu/%llu files, %s of %s, %s/s", what_.c_str(),
                                   static_cast<unsigned long long>(files), static_cast<unsigned long long>(totalFiles_),
                                   HumanBytes(static_cast<double>(bytes)).c_str(),
                                   HumanBytes(static_cast<double>(totalBytes_)).c_str(), HumanBytes(rate).c_str());
  // Blanks over whatever the longer line before left, which every terminal understands.
  std::fprintf(stderr, "\r%s%*s", text, width_ > length ? width_ - length : 0, "");
  std::fflush(stderr);
  width_ = length;
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r%*s\r", width_, "");
  std::fflush(stderr);
  width_ = 0;
  shown_ = false;
}

}  // namespace qora
