// The real program: its command line, exit codes, help, and the progress line that only a terminal gets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/tool_fixture.h"

namespace qora::test {
namespace {
namespace fs = std::filesystem;

struct Ran {
  int exitCode;
  std::string out;
};

// Runs a shell command line and collects its standard output.
Ran Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> chunk;
  for (size_t got; (got = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) out.append(chunk.data(), got);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Tool() { return std::string("'") + QORA_MANIFEST_PROGRAM + "'"; }

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = PrivateTempFolder("qora-manifest-cli") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "install" / "sub");
    std::ofstream(dir_ / "install" / "one.txt") << "123456789";
    std::ofstream(dir_ / "install" / "sub" / "two.txt") << "";
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
    fs::remove(dir_.parent_path(), error);  // once the run's last test is done with it
  }
  std::string Install() const { return "'" + (dir_ / "install").string() + "'"; }

  fs::path dir_;
};

TEST_F(CliTest, BadUsageExitsWithTwo) {
  const char* usages[] = {"", "frobnicate", "create", "create /no/such/folder", "verify --bogus ."};
  for (const char* usage : usages) {
    EXPECT_EQ(Shell(Tool() + " " + usage + " 2>/dev/null").exitCode, 2) << usage;
  }
}

TEST_F(CliTest, HelpTellsTheRules) {
  const Ran help = Shell(Tool() + " --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("create"), std::string::npos);
  EXPECT_NE(help.out.find("verify"), std::string::npos);
  const Ran create = Shell(Tool() + " create --help");
  EXPECT_EQ(create.exitCode, 0);
  EXPECT_NE(create.out.find("Symbolic links are followed"), std::string::npos) << create.out;
  EXPECT_NE(create.out.find("Exit codes: 0 written, 2 refused or bad usage."), std::string::npos);
  const Ran verify = Shell(Tool() + " verify --help");
  EXPECT_NE(verify.out.find("verify never passes what the\nagent could fail"), std::string::npos) << verify.out;
}

TEST_F(CliTest, ExitCodesOfARelease) {
  EXPECT_EQ(Shell(Tool() + " create " + Install() + " 2>&1").exitCode, 0);
  EXPECT_EQ(Shell(Tool() + " verify " + Install() + " 2>&1").exitCode, 0);
  std::ofstream(dir_ / "install" / "one.txt") << "damaged";
  const Ran damaged = Shell(Tool() + " verify --json " + Install());
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_EQ(nlohmann::json::parse(damaged.out)["verdict"], "fail");
}

TEST_F(CliTest, ProgressLineOnlyOnATerminal) {
  const Ran piped = Shell(Tool() + " create " + Install() + " 2>&1 >/dev/null");
  EXPECT_EQ(piped.out, "") << "no progress when standard error is not a terminal";

  // script(1) gives the program a terminal and copies what it writes there.
  const Ran onTerminal = Shell("script -qec \"" + Tool() + " create " + Install() + "\" /dev/null");
  EXPECT_EQ(onTerminal.exitCode, 0);
  EXPECT_NE(onTerminal.out.find("create: 2/2 files, 9 B of 9 B"), std::string::npos) << onTerminal.out;
}

}  // namespace
}  // namespace qora::test
