#include "crc_jobs.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>

namespace qora::manifest {
namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(200);

unsigned JobCount(unsigned jobs, std::size_t files) {
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(files, 1)));
}

}  // namespace

std::vector<FileCrc> ComputeCrcs(const std::vector<std::filesystem::path>& paths, const std::vector<std::uint64_t>& sizes,
                                 unsigned jobs, CrcProgress& progress, const std::function<void()>& tick,
                                 std::size_t readBytes) {
  std::vector<std::size_t> order(paths.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  qora::CrcCalculator calculator;
  qora::SetUpCrcCalculator(calculator);
  std::vector<FileCrc> results(paths.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable allDone;
  const unsigned jobCount = JobCount(jobs, paths.size());
  unsigned running = jobCount;

  auto work = [&] {
    const ReadBuffer buffer(readBytes);
    for (std::size_t i = next++; i < order.size(); i = next++) {
      results[order[i]] = ComputeFileCrc(paths[order[i]], calculator, buffer, progress.bytes);
      ++progress.files;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (--running == 0) allDone.notify_all();
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < jobCount; ++i) threads.emplace_back(work);
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (!allDone.wait_for(lock, kTickInterval, [&] { return running == 0; })) {
      lock.unlock();
      tick();
      lock.lock();
    }
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

}  // namespace qora::manifest
