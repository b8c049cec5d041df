// The symbol store's layout: what a request's path may name, and the one place it names.
#include <gtest/gtest.h>

#include <string>

#include "common/symbols/store_path.h"

namespace qora::symbols {
namespace {

TEST(StorePath, CanonicalPlaces) {
  struct Case {
    const char* request;
    const char* place;
    SymbolIdForm form;
  };
  const Case cases[] = {
      {"sample.exe/6B25392D3000/sample.exe", "sample.exe/6B25392D3000/sample.exe", SymbolIdForm::kCodeId},
      // Names and ids match without regard to case, as a debugger on Windows asks.
      {"Sample.EXE/6b25392d3000/SAMPLE.exe", "sample.exe/6B25392D3000/sample.exe", SymbolIdForm::kCodeId},
      {"QORA_Client-2+x.dll/0D9F641E599000/qora_client-2+x.dll", "qora_client-2+x.dll/0D9F641E599000/qora_client-2+x.dll",
       SymbolIdForm::kCodeId},
      {"sample.pdb/35e29676e9ccd1b14c4c44205044422e1/sample.pdb",
       "sample.pdb/35E29676E9CCD1B14C4C44205044422E1/sample.pdb", SymbolIdForm::kDebugId},
      {"sample.exe.debug/6B25392E7000/sample.exe.debug", "sample.exe.debug/6B25392E7000/sample.exe.debug",
       SymbolIdForm::kCodeId},
  };
  for (const Case& c : cases) {
    const auto path = ParseStorePath(c.request);
    ASSERT_TRUE(path) << c.request;
    EXPECT_EQ(path->Relative(), c.place);
    EXPECT_EQ(path->form, c.form);
  }
}

TEST(StorePath, RefusesWhatIsOutsideTheLayout) {
  const std::string longName(kMaxSymbolNameBytes + 1, 'a');
  const std::string longest(kMaxSymbolNameBytes, 'a');
  const std::string refused[] = {
      "",
      "sample.exe",
      "sample.exe/6B25392D3000",
      "sample.exe/6B25392D3000/",
      "sample.exe/6B25392D3000/other.exe",
      "sample.exe/6B25392D3000/sample.exe/",
      "sample.exe/6B25392D3000/sample.exe/sample.exe",
      "../6B25392D3000/..",
      "..%2f/6B25392D3000/..%2f",
      "a..b/6B25392D3000/a..b",
      ".upload-1234/6B25392D3000/.upload-1234",
      ".hidden/6B25392D3000/.hidden",
      "sam ple.exe/6B25392D3000/sam ple.exe",
      "sample%2eexe/6B25392D3000/sample%2eexe",
      "sample\\x.exe/6B25392D3000/sample\\x.exe",
      std::string("sample\0.exe/6B25392D3000/sample\0.exe", 37),
      "sample.exe//sample.exe",
      "sample.exe/6B25392D/sample.exe",                      // no image size
      "sample.exe/6B25392D03000/sample.exe",                 // a leading zero: not the file's one id
      "sample.exe/6B25392D3000000000/sample.exe",            // image size past 32 bits
      "sample.exe/6B25392D30G0/sample.exe",
      "sample.pdb/35E29676E9CCD1B14C4C44205044422E/sample.pdb",  // no age
      "sample.pdb/35E29676E9CCD1B14C4C44205044422E01/sample.pdb",
      "sample.pdb/{35E29676-E9CC-D1B1-4C4C-44205044422E}1/sample.pdb",
      longName + "/6B25392D3000/" + longName,
  };
  for (const std::string& request : refused) EXPECT_FALSE(ParseStorePath(request)) << request;
  EXPECT_TRUE(ParseStorePath(longest + "/6B25392D3000/" + longest));
}

}  // namespace
}  // namespace qora::symbols
