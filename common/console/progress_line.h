#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qora {

// One line on standard error that shows how far the work has come (files, bytes, rate), rewritten in
// place at most ten times a second, and always for the last file. It is shown only when standard error
// is a terminal: a pipeline's log gets no progress noise. The release tools (qora-manifest,
// qora-symbols) show their work with it.
class ProgressLine {
 public:
  ProgressLine(std::string what, std::uint64_t totalFiles, std::uint64_t totalBytes);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(std::uint64_t files, std::uint64_t bytes);
  // Clears the line, so the report that follows starts on a clean line.
  void Clear();

  static bool OnTerminal();

 private:
  std::string what_;
  std::uint64_t totalFiles_;
  std::uint64_t totalBytes_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point shownAt_{};
  int width_ = 0;  // of the line on screen
  bool enabled_;
  std::chrono::steady_clock::time_point start_;
};

// A byte count for people: "512 B", "3.2 MiB", "1.0 GiB".
std::string HumanBytes(double bytes);

}  // namespace qora
