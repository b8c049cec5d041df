// The repair page's URL from any host, failing file name and numbers: the model's concatenation, with a
// double quote travelling as %22, cut at the capacity. A quote can never reach the URL, so the browser's
// argument cannot be ended early. Numbers read back as the values given (round trip).
#include "fuzz_input.h"
#include "verification/repair_url.h"

namespace {

constexpr size_t kUrlLength = qora::kRepairUrlCapacity - 1;

std::string Escaped(const std::string& name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (char c : name) {
    if (c == '"') {
      escaped += "%22";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string ModelUrl(const std::string& host, const std::string& name, uint32_t length, uint32_t major, uint32_t minor) {
  return "http://" + host + "/corrupt_install.php?file_name=" + Escaped(name) + "&os_version=" + std::to_string(major) +
         "." + std::to_string(minor) + "&file_length=" + std::to_string(length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qora::fuzz::FuzzInput input(data, size);
  const uint32_t length = input.Number();
  const uint32_t major = input.Byte();
  const uint32_t minor = input.Byte();
  const std::string host = qora::fuzz::UpToNul(input.Text(input.Byte() < 16 ? 300 : 40));
  const std::string name = qora::fuzz::UpToNul(input.Text(400));
  const std::vector<char> hostHeld = qora::fuzz::Terminated(host);
  const std::vector<char> nameHeld = qora::fuzz::Terminated(name);

  qora::RepairUrlText url;
  for (char& c : url.chars) c = 'u';
  const char* text = qora::BuildRepairUrl(hostHeld.data(), nameHeld.data(), length, major, minor, url);
  QORA_REQUIRE(text == url.chars);
  QORA_REQUIRE(qora::fuzz::HeldLength(url.chars, qora::kRepairUrlCapacity) < qora::kRepairUrlCapacity);

  const std::string built = text;
  QORA_REQUIRE(built == ModelUrl(host, name, length, major, minor).substr(0, kUrlLength));
  if (host.find('"') == std::string::npos) QORA_REQUIRE(built.find('"') == std::string::npos);
  // A host of at most 172 characters and a name of at most 260 always fit whole (quotes aside), so the
  // length at the end reads back exactly.
  if (host.size() <= 172 && name.size() <= 260 && name.find('"') == std::string::npos) {
    const std::string tail = "&file_length=" + std::to_string(length);
    QORA_REQUIRE(built.size() >= tail.size() && built.compare(built.size() - tail.size(), tail.size(), tail) == 0);
  }
  return 0;
}
