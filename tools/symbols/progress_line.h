#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qora::symbols_tool {

// One line on standard error that shows how far the uploads have come (files, bytes, rate), rewritten
// in place, at most ten times a second. Shown only when standard error is a terminal: a pipeline's log
// gets no progress noise.
class ProgressLine {
 public:
  ProgressLine(uint64_t totalFiles, uint64_t totalBytes);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(uint64_t files, uint64_t bytes);
  // Clears the line, so that a report that follows starts on a clean line.
  void Clear();

 private:
  uint64_t totalFiles_;
  uint64_t totalBytes_;
  bool enabled_;
  int width_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_{};
};

// A byte count for people: "512 B", "3.2 MiB".
std::string HumanBytes(double bytes);

}  // namespace qora::symbols_tool
