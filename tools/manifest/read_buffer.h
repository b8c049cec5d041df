#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace qora::manifest {

// Bytes asked for by each read of a file: 128 KiB, as `cat` reads.
//
// A read from the page cache is the kernel copying into this buffer, and the CRC then reads the buffer
// again; the buffer is best kept in the processor's private level-2 cache while the page-cache stream
// passes through that cache too. The copy runs fastest up to a quarter of the level-2 cache and slows
// from half of it. On an AMD EPYC with AVX-512 (1 MiB level 2 per core) 128 and 256 KiB copy fastest
// and 512 KiB and 1 MiB lose 7 and 14%; on one without AVX-512 (512 KiB per core) 64 and 128 KiB copy
// at 8-9 GB/s and 256 KiB and more at 2.2 GB/s. Below 64 KiB the cost of each call shows. 128 KiB wins
// on both; scripts/bench-manifest prints the sweep on its machine.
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
