#include "progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace qora::symbols_tool {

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

ProgressLine::ProgressLine(uint64_t totalFiles, uint64_t totalBytes)
    : totalFiles_(totalFiles),
      totalBytes_(totalBytes),
      enabled_(isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(uint64_t files, uint64_t bytes) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (width_ != 0 && now - shown_ < std::chrono::milliseconds(100) && files < totalFiles_) return;
  shown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
  char text[160];
  const int length = std::snprintf(text, sizeof text, "uploading: %llu/%llu files, %s of %s, %s/s",
                                   static_cast<unsigned long long>(files), static_cast<unsigned long long>(totalFiles_),
                                   HumanBytes(static_cast<double>(bytes)).c_str(),
                                   HumanBytes(static_cast<double>(totalBytes_)).c_str(), HumanBytes(rate).c_str());
  // Blanks over whatever the longer line before left, which every terminal understands.
  std::fprintf(stderr, "\r%s%*s", text, width_ > length ? width_ - length : 0, "");
  std::fflush(stderr);
  width_ = length;
}

void ProgressLine::Clear() {
  if (width_ == 0) return;
  std::fprintf(stderr, "\r%*s\r", width_, "");
  std::fflush(stderr);
  width_ = 0;
}

}  // namespace qora::symbols_tool
