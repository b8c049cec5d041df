#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace qora::manifest {

// Bytes asked for by each read of a file: 128 KiB, as `cat` reads.
//
// A read from the page cache is the kernel copying into this buffer, and the CRC then reads the buffer
// again; the buffer is best kept in the processor's private level-2 cache while the page-cache stream
// passes through that cache too, so it should stay well under half of it. On the AMD EPYC CPUs without
// AVX-512 (512 KiB of level 2 per core) 64 and 128 KiB copy at 8-9 GB/s and 256 KiB and more, half
// the cache and over, at 2.2 GB/s. On those with AVX-512 (1 MiB per core) every size from 64 KiB to
// 1 MiB copies alike, within the noise of a shared machine. Below 64 KiB the cost of each call shows
// on both. 128 KiB is among the fastest on both; scripts/bench-manifest prints the sweep on its machine.
constexpr std::size_t kCrcReadBytes = 128 * 1024;

// One thread's read buffer, starting on a page boundary as cat's does. Page-cache pages start on page
// boundaries too, so the kernel copies between equal offsets within a page. The string-copy microcode
// of some CPUs takes a slow path when the two offsets differ by a few bytes, as they do for a large
// buffer from malloc, which starts 16 bytes past a page boundary.
class ReadBuffer {
 public:
  explicit ReadBuffer(std::size_t size)
      : bytes_(static_cast<unsigned char*>(::operator new(size, std::align_val_t{kPageBytes}))), size_(size) {}

  unsigned char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kPageBytes = 4096;
  struct Release {
    void operator()(unsigned char* bytes) const { ::operator delete(bytes, std::align_val_t{kPageBytes}); }
  };
  std::unique_ptr<unsigned char, Release> bytes_;
  std::size_t size_;
};

}  // namespace qora::manifest
