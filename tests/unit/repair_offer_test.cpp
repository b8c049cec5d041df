// The install check's outcome and the repair offer, through the scripted platform.
#include <gtest/gtest.h>

#include "unit/fake_platform.h"
#include "verification/offer_install_repair.h"
#include "verification/verify_install.h"

namespace qora::test {
namespace {

const char kQuestionLines[] = "showing message box for mismatching checksum\n";

Calls Opening(const std::string& url) {
  return {OsVersionRead(6, 1), Logged("chose to fix now, and opening "), Logged(url), Logged("\n")};
}

TEST(RepairOffer, AnswerAndClientDecideWhatHappens) {
  const std::string url =
      "http://www.example.com/corrupt_install.php?file_name=sub dir\\four five.txt&os_version=6.1&file_length=1";
  const struct {
    const char* name;
    bool yes;
    bool clientHeld;
    uintptr_t openResult;
    Calls calls;
  } cases[] = {
      {"No: nothing more", false, true, 42,
       {Logged(kQuestionLines), Asked("QORA Error", false), Logged("chose NOT to fix corrupt install now\n")}},
      {"Yes with a client: ended with exit code 4, half a second, then the page",
       true,
       true,
       42,
       Calls{Logged(kQuestionLines), Asked("QORA Error", true), ClientHeldAsked(true),
             Logged("killing client process\n"), TerminatedClient(4), Slept(500)} +
           Opening(url) + Calls{OpenedUrl(url, 42)}},
      {"Yes without a client: the page at once", true, false, 42,
       Calls{Logged(kQuestionLines), Asked("QORA Error", true), ClientHeldAsked(false)} + Opening(url) +
           Calls{OpenedUrl(url, 42)}},
      {"the shell cannot open the page", true, false, 2,
       Calls{Logged(kQuestionLines), Asked("QORA Error", true), ClientHeldAsked(false)} + Opening(url) +
           Calls{OpenedUrl(url, 2), Logged("Failed ShellExecute, error: "), Logged("2"), Logged("\n")}},
      {"32 is still a failure", true, false, 32,
       Calls{Logged(kQuestionLines), Asked("QORA Error", true), ClientHeldAsked(false)} + Opening(url) +
           Calls{OpenedUrl(url, 32), Logged("Failed ShellExecute, error: "), Logged("32"), Logged("\n")}},
      {"33 is the first success", true, false, 33,
       Calls{Logged(kQuestionLines), Asked("QORA Error", true), ClientHeldAsked(false)} + Opening(url) +
           Calls{OpenedUrl(url, 33)}},
      {"0, out of memory, is a failure", true, false, 0,
       Calls{Logged(kQuestionLines), Asked("QORA Error", true), ClientHeldAsked(false)} + Opening(url) +
           Calls{OpenedUrl(url, 0), Logged("Failed ShellExecute, error: "), Logged("0"), Logged("\n")}},
  };
  for (const auto& c : cases) {
    FakePlatform fake;
    fake.answers = {c.yes};
    fake.clientHeld = c.clientHeld;
    fake.openResult = c.openResult;
    OfferInstallRepair(fake.table(), "sub dir\\four five.txt", 1);
    EXPECT_TRUE(SameCalls(fake.calls, c.calls)) << c.name;
  }
}

TEST(RepairOffer, AsksWithTheErrorIcon) {
  EXPECT_STREQ(kRepairQuestion.text,
               "Corrupt install found. Fix now?\nPress Yes to reinstall.\nPress No to proceed (QORA may not work properly).");
  EXPECT_STREQ(kRepairQuestion.caption, "QORA Error");
  EXPECT_TRUE(kRepairQuestion.errorIcon);
}

TEST(VerifyInstall, OffersTheRepairForTheFileTheCheckStoppedOn) {
  {
    FakePlatform fake;
    EXPECT_TRUE(VerifyInstall(fake.table()));
    EXPECT_TRUE(SameCalls(fake.calls, {VerifiedInstall(true)}));
  }
  {
    FakePlatform fake;
    fake.installPasses = false;
    fake.failedFileName = "two.txt";
    fake.failedFileLength = 4294967295u;
    fake.osMajorVersion = 10;
    fake.osMinorVersion = 0;
    fake.answers = {true};
    EXPECT_FALSE(VerifyInstall(fake.table()));
    const std::string url =
        "http://www.example.com/corrupt_install.php?file_name=two.txt&os_version=10.0&file_length=4294967295";
    EXPECT_TRUE(SameCalls(fake.calls, {VerifiedInstall(false), Logged(kQuestionLines), Asked("QORA Error", true),
                                       ClientHeldAsked(false), OsVersionRead(10, 0),
                                       Logged("chose to fix now, and opening "), Logged(url), Logged("\n"),
                                       OpenedUrl(url, 42)}));
  }
  {
    // The check stopped before any file: the page names none.
    FakePlatform fake;
    fake.installPasses = false;
    fake.answers = {true};
    EXPECT_FALSE(VerifyInstall(fake.table()));
    EXPECT_EQ(Last(fake.calls, 1),
              Calls{OpenedUrl("http://www.example.com/corrupt_install.php?file_name=&os_version=6.1&file_length=0", 42)});
  }
}

}  // namespace
}  // namespace qora::test
