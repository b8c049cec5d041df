// The names in the dumps folder, which anything on the machine may put there: a name is read only when
// it is exactly "<17 digits>_<1-64 digits>_<1-64 digits>_<0-23 of digits and dots>.dmp", and then gives
// back those fields; and a name built from the fields reads back the same.
#include <regex>
#include <string>
#include <vector>

#include "crash/dump_name.h"
#include "fuzz_input.h"

namespace {

std::string Narrow(const std::u16string& text, bool& ascii) {
  std::string out;
  ascii = true;
  for (char16_t c : text) {
    if (c > 0x7F) ascii = false;
    out.push_back(static_cast<char>(c & 0x7F));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const std::u16string name = qora::fuzz::UpToNul(input.WideText(400));
  const std::vector<char16_t> held = qora::fuzz::Terminated(name);
  qora::DumpNameFields fields;
  const bool read = qora::ParseDumpName(held.data(), fields);

  static const std::regex form("([0-9]{17})_([0-9]{1,64})_([0-9]{1,64})_([0-9.]{0,23})\\.dmp");
  bool ascii = false;
  const std::string narrow = Narrow(name, ascii);
  std::smatch match;
  const bool model = ascii && std::regex_match(narrow, match, form);
  QORA_REQUIRE(read == model);
  if (!read) return 0;
  QORA_REQUIRE(std::string(fields.session.csid.chars) == match[2].str());
  QORA_REQUIRE(std::string(fields.session.cid.chars) == match[3].str());
  QORA_REQUIRE(std::string(fields.version.chars) == match[4].str());

  // Built again from its time and fields, the name is the same.
  const std::string stamp = match[1].str();
  auto digits = [&stamp](size_t from, size_t count) { return static_cast<uint32_t>(std::stoul(stamp.substr(from, count))); };
  const qora::DumpStamp time = {digits(0, 4), digits(4, 2), digits(6, 2), digits(8, 2),
                                digits(10, 2), digits(12, 2), digits(14, 3)};
  qora::DumpNameText built;
  qora::BuildDumpName(time, fields.session, fields.version.chars, built);
  QORA_REQUIRE(std::u16string(built.chars) == name);
  return 0;
}
