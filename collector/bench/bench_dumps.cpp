// Writes the minidumps that scripts/bench-symbolication and scripts/bench-alerts upload, with the tests'
// dump writer:
//   bench_dumps build FOLDER CRASH_OFFSET OUT
//     the dump an agent sends for FOLDER/sample.exe (a build of the symbol fixtures' crash_sample.c)
//     crashed CRASH_OFFSET (hex) into it: its module carries the build's code id and, for a PDB build,
//     its CodeView record, so that the collector queues it for those ids
//   bench_dumps groups COUNT FIRST OUT_FOLDER
//     COUNT dumps of a program without symbols, each crashed at an offset of its own and so in a crash
//     group of its own (offsets from FIRST on): group-FIRST.dmp, group-FIRST+1.dmp, ...
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/symbols/byte_source.h"
#include "common/symbols/pe_reader.h"
#include "minidump_builder.h"

namespace {

namespace fs = std::filesystem;

bool Write(const fs::path& file, const qora::test::BuiltDump& dump) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(dump.bytes.data()), static_cast<std::streamsize>(dump.bytes.size()));
  return static_cast<bool>(out);
}

int Build(const fs::path& folder, uint64_t crashOffset, const fs::path& out) {
  const fs::path file = folder / "sample.exe";
  std::string bytes(fs::file_size(file), '\0');
  std::ifstream(file, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const qora::symbols::MemoryBytes source(bytes.data(), bytes.size());
  const qora::symbols::PeReading reading = qora::symbols::ReadPeImage(source);
  if (!reading.image) {
    std::cerr << "bench_dumps: " << (folder / "sample.exe").string() << ": " << reading.error << std::endl;
    return 1;
  }
  const qora::symbols::PeImage& image = *reading.image;
  qora::test::DumpPlan plan = qora::test::TypicalCrash(qora::test::CpuArchitecture::X64);
  const uint64_t base = 0x140000000;
  qora::test::DumpModule& module = plan.modules[0];
  module = {base, image.sizeOfImage, u"C:\\Program Files\\Sample\\sample.exe", std::nullopt, image.timeDateStamp, {}};
  if (image.codeView && !image.codeView->pdbName.empty()) {
    module.codeView = qora::test::RsdsRecord(image.codeView->guid, image.codeView->age, image.codeView->pdbName);
  }
  plan.exception.address = base + crashOffset;
  plan.exception.instructionPointer = base + crashOffset;
  return Write(out, qora::test::BuildMinidump(plan)) ? 0 : 1;
}

int Groups(long count, long first, const fs::path& folder) {
  fs::create_directories(folder);
  for (long i = first; i < first + count; ++i) {
    qora::test::DumpPlan plan = qora::test::TypicalCrash(qora::test::CpuArchitecture::X64);
    // Within the program's 0x50000 bytes, 16 bytes apart: one offset group each.
    const uint64_t address = plan.modules[0].base + 0x1000 + 16 * static_cast<uint64_t>(i % 0x4e00);
    plan.exception.address = address;
    plan.exception.instructionPointer = address;
    if (!Write(folder / ("group-" + std::to_string(i) + ".dmp"), qora::test::BuildMinidump(plan))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "build") {
    return Build(args[1], std::strtoull(args[2].c_str(), nullptr, 16), args[3]);
  }
  if (args.size() == 4 && args[0] == "groups") {
    return Groups(std::atol(args[1].c_str()), std::atol(args[2].c_str()), args[3]);
  }
  std::fprintf(stderr,
               "usage: bench_dumps build FOLDER CRASH_OFFSET OUT\n"
               "       bench_dumps groups COUNT FIRST OUT_FOLDER\n");
  return 2;
}
