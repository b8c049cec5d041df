#include "cfi_builder.h"

namespace qora::test {

std::string Le(uint64_t value, unsigned size) {
  std::string bytes;
  for (unsigned i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}

std::string Uleb(uint64_t value) {
  std::string bytes;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    bytes.push_back(static_cast<char>(byte));
  } while (value != 0);
  return bytes;
}

std::string Sleb(int64_t value) {
  std::string bytes;
  for (;;) {
    const uint8_t byte = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;  // arithmetic: the sign stays
    const bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
    bytes.push_back(static_cast<char>(done ? byte : byte | 0x80));
    if (done) return bytes;
  }
}

namespace {

// An entry: its length, then `id` and `body`. Gives the offset of the id field.
uint64_t Append(std::string& out, bool wide, bool wideId, uint64_t id, const std::string& body) {
  const unsigned idSize = wideId ? 8 : 4;
  const uint64_t length = idSize + body.size();
  if (wide) {
    out += Le(0xFFFFFFFF, 4) + Le(length, 8);
  } else {
    out += Le(length, 4);
  }
  const uint64_t idAt = out.size();
  out += Le(id, idSize);
  out += body;
  return idAt;
}

}  // namespace

BuiltCfi BuildCfi(const CfiPlan& plan) {
  BuiltCfi built;
  for (const CiePlan& cie : plan.cies) {
    std::string body;
    body.push_back(static_cast<char>(cie.version));
    body += cie.augmentation;
    body.push_back('\0');
    if (cie.version == 4) body += Le(cie.addressSize, 1) + Le(0, 1);
    body += Uleb(cie.codeAlignment) + Sleb(cie.dataAlignment);
    body += cie.version == 1 ? Le(cie.returnAddressColumn, 1) : Uleb(cie.returnAddressColumn);
    if (!cie.augmentation.empty() && cie.augmentation[0] == 'z') body += Uleb(cie.augmentationData.size()) + cie.augmentationData;
    body += cie.instructions;
    built.cieAt.push_back(built.bytes.size());
    const bool wideId = !plan.ehFrame && cie.wide;
    const uint64_t id = plan.ehFrame ? 0 : wideId ? ~uint64_t{0} : 0xFFFFFFFF;
    Append(built.bytes, cie.wide, wideId, id, body);
  }
  for (const FdePlan& fde : plan.fdes) {
    const uint64_t at = built.bytes.size();
    const unsigned lengthSize = fde.wide ? 12 : 4;
    const bool wideId = !plan.ehFrame && fde.wide;
    const uint64_t idAt = at + lengthSize;
    const uint64_t addressAt = idAt + (wideId ? 8 : 4);
    std::string body;
    switch (fde.address) {
      case FdeAddress::kAbsolute4: body += Le(fde.begin, 4) + Le(fde.length, 4); break;
      case FdeAddress::kAbsolute8: body += Le(fde.begin, 8) + Le(fde.length, 8); break;
      case FdeAddress::kUdata4: body += Le(fde.begin, 4) + Le(fde.length, 4); break;
      case FdeAddress::kPcRelative4: body += Le(fde.begin - (plan.address + addressAt), 4) + Le(fde.length, 4); break;
    }
    const std::string& augmentation = plan.cies.at(fde.cie).augmentation;
    if (fde.augmentationData) {
      body += Uleb(fde.augmentationData->size()) + *fde.augmentationData;
    } else if (!augmentation.empty() && augmentation[0] == 'z') {
      body += Uleb(0);
    }
    body += fde.instructions;
    const uint64_t cieAt = built.cieAt.at(fde.cie);
    // .eh_frame counts back from the id field to the CIE; .debug_frame gives the CIE's offset.
    const uint64_t id = plan.ehFrame ? idAt - cieAt : cieAt;
    built.fdeAt.push_back(at);
    Append(built.bytes, fde.wide, wideId, id, body);
  }
  if (plan.terminator) built.bytes += Le(0, 4);
  return built;
}

}  // namespace qora::test
