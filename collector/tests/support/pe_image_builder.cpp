#include "pe_image_builder.h"

#include <algorithm>
#include <array>

namespace qora::test {
namespace {

constexpr size_t kPeAt = 0x40;
constexpr size_t kOptionalAt = kPeAt + 4 + 20;
constexpr size_t kOptionalSize = 240;  // PE32+ with sixteen data directories
constexpr size_t kSectionTableAt = kOptionalAt + kOptionalSize;
constexpr size_t kRawDataAt = 0x400;

void Put16(std::string& bytes, size_t at, uint16_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
void Put32(std::string& bytes, size_t at, uint32_t value) {
  Put16(bytes, at, static_cast<uint16_t>(value));
  Put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}

}  // namespace

uint16_t UnwindSlot(uint8_t prologOffset, uint8_t op, uint8_t info) {
  return static_cast<uint16_t>(prologOffset | (op | info << 4) << 8);
}

std::vector<uint8_t> UnwindInfoBytes(const UnwindRecord& record, const std::optional<std::array<uint32_t, 3>>& chained) {
  const uint8_t flags = static_cast<uint8_t>(record.flags | (chained ? 0x4 : 0));
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(record.version | flags << 3), record.prologSize,
                                static_cast<uint8_t>(record.slots.size()),
                                static_cast<uint8_t>(record.frameRegister | record.frameOffsetUnits << 4)};
  for (uint16_t slot : record.slots) {
    bytes.push_back(static_cast<uint8_t>(slot));
    bytes.push_back(static_cast<uint8_t>(slot >> 8));
  }
  if (record.slots.size() % 2) bytes.insert(bytes.end(), {0, 0});
  if (chained) {
    for (uint32_t value : *chained) {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  }
  return bytes;
}

BuiltImage BuildPeImage(const PePlan& plan) {
  BuiltImage image;
  std::string& b = image.bytes;
  b.assign(kRawDataAt, '\0');
  Put16(b, 0, 0x5A4D);
  Put32(b, 0x3C, kPeAt);
  Put32(b, kPeAt, 0x00004550);
  Put16(b, kPeAt + 4, plan.machine);
  Put16(b, kPeAt + 6, 1);  // one section
  Put32(b, kPeAt + 8, plan.timeStamp);
  Put16(b, kPeAt + 20, kOptionalSize);
  Put16(b, kOptionalAt, 0x20B);
  Put32(b, kOptionalAt + 56, plan.sizeOfImage);
  Put32(b, kOptionalAt + 108, 16);

  // The section: .pdata first, then each function's unwind record, 4-byte aligned. A record's size does
  // not depend on where the entry it chains to points, so the places are known before the bytes.
  const auto chainOf = [&](size_t i) -> std::optional<std::array<uint32_t, 3>> {
    const auto& to = plan.functions[i].chainTo;
    if (!to) return std::nullopt;
    const PeFunction& target = plan.functions.at(*to);
    return std::array<uint32_t, 3>{target.begin, target.end, image.unwindInfoRva.at(*to)};
  };
  size_t place = plan.functions.size() * 12;
  for (size_t i = 0; i < plan.functions.size(); ++i) {
    image.unwindInfoRva.push_back(kPeDataRva + static_cast<uint32_t>(place));
    image.unwindInfoAt.push_back(kRawDataAt + place);
    const bool chains = plan.functions[i].chainTo.has_value();
    const auto record = UnwindInfoBytes(plan.functions[i].unwind, chains ? std::array<uint32_t, 3>{} : std::optional<std::array<uint32_t, 3>>());
    place = (place + record.size() + 3) & ~size_t{3};
  }
  std::string data(place, '\0');
  for (size_t i = 0; i < plan.functions.size(); ++i) {
    const std::vector<uint8_t> record = UnwindInfoBytes(plan.functions[i].unwind, chainOf(i));
    std::copy(record.begin(), record.end(), data.begin() + static_cast<std::ptrdiff_t>(image.unwindInfoAt[i] - kRawDataAt));
    Put32(data, 12 * i, plan.functions[i].begin);
    Put32(data, 12 * i + 4, plan.functions[i].end);
    Put32(data, 12 * i + 8, image.unwindInfoRva[i]);
  }
  Put32(b, kOptionalAt + 112 + 8 * 3, kPeDataRva);
  Put32(b, kOptionalAt + 112 + 8 * 3 + 4, static_cast<uint32_t>(plan.functions.size() * 12));

  b.replace(kSectionTableAt, 8, std::string(".rdata\0\0", 8));
  Put32(b, kSectionTableAt + 8, static_cast<uint32_t>(data.size()));
  Put32(b, kSectionTableAt + 12, kPeDataRva);
  Put32(b, kSectionTableAt + 16, static_cast<uint32_t>(data.size()));
  Put32(b, kSectionTableAt + 20, kRawDataAt);
  image.pdataAt = kRawDataAt;
  b += data;
  return image;
}

}  // namespace qora::test
