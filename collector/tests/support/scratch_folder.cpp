#include "support/scratch_folder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace qora::collector::test {

ScratchFolder::ScratchFolder(Access access) {
  char name[] = "/tmp/qora-collector-test-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = name;
  if (access == Access::Everyone) chmod(path_.c_str(), 0777);
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;  // what another user left there may not go; the test has ended either way
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::Write(const std::string& name, const std::string& text) const {
  const std::string file = path_ + "/" + name;
  std::ofstream(file) << text;
  return file;
}

}  // namespace qora::collector::test
