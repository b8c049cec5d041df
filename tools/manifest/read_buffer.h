#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace qora::manifest {

// Bytes asked for by each read of a file: 128 KiB, as `cat` reads.
//
// A read from the page cache is the kernel copying into this buffer, and the CRC then reads the buffer
// again, so the buffer is best kept well inside the processor's private level-2 cache. Into page-aligned
// buffers, every size from 64 KiB to 1 MiB copies alike (within the noise of a shared machine) on both
// kinds of AMD EPYC measured: with AVX-512 (1 MiB of level 2 per core), and without (512 KiB per core,
// 7.1-8.0 GB/s a call). The 2.2 GB/s once measured there at 256 KiB and over was the buffer, not the
// size: malloc gives 128 KiB and more 16 bytes past a page boundary, and every size from 128 KiB to
// 1 MiB then copies at 1.1-1.3 GB/s there (see ReadBuffer). Below 64 KiB the cost of each call shows on
// both. 128 KiB is among the fastest on both; scripts/bench-manifest prints the sweep on its machine.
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
