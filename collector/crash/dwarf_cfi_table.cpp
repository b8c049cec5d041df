#include "crash/dwarf_cfi_table.h"

#include <algorithm>
#include <string>

#include "crash/dwarf_cursor.h"

namespace qora::collector {
namespace {

namespace pe = pointer_encoding;

ByteWindow WindowOf(std::string_view bytes) {
  return ByteWindow(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint64_t AddressMask(unsigned addressSize) { return addressSize >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * addressSize)) - 1; }

// An entry's length and its CIE id or CIE pointer, the fields every entry starts with.
struct EntryHeader {
  uint64_t end = 0;       // one past the entry, in the section
  uint64_t idOffset = 0;  // where the id field is
  uint64_t id = 0;
  bool isCie = false;
  uint64_t cieOffset = 0;  // an FDE's CIE
  uint64_t bodyOffset = 0;  // past the id field
};

// None at the end of the entries: a zero length (.eh_frame's terminator, or padding after the last
// entry), or a length or id that does not fit in the section.
std::optional<EntryHeader> ReadEntryHeader(const CfiSection& section, uint64_t offset) {
  DwarfCursor cursor(WindowOf(section.bytes), 0);
  cursor.Seek(offset);
  uint64_t length = cursor.U32();
  bool wide = false;
  if (length == 0xFFFFFFFF) {
    length = cursor.U64();
    wide = true;
  }
  if (!cursor.ok() || length == 0 || length > cursor.left()) return std::nullopt;
  EntryHeader header;
  header.end = cursor.at() + length;
  header.idOffset = cursor.at();
  // .eh_frame's id is four bytes in either form; .debug_frame's is as wide as its lengths.
  const unsigned idSize = section.format == CfiFormat::kDebugFrame && wide ? 8 : 4;
  if (length < idSize) return std::nullopt;
  header.id = cursor.Sized(idSize);
  header.bodyOffset = cursor.at();
  if (section.format == CfiFormat::kEhFrame) {
    header.isCie = header.id == 0;
    // The distance back from the id field to the CIE.
    if (!header.isCie) {
      if (header.id > header.idOffset) return std::nullopt;
      header.cieOffset = header.idOffset - header.id;
    }
  } else {
    header.isCie = header.id == (idSize == 8 ? ~uint64_t{0} : uint64_t{0xFFFFFFFF});
    header.cieOffset = header.id;
  }
  return header;
}

// A cursor over the section up to the entry's end, so that no field of an entry is read from the next.
DwarfCursor EntryCursor(const CfiSection& section, const EntryHeader& header) {
  const ByteWindow bytes = *WindowOf(section.bytes).Slice(0, header.end);
  return DwarfCursor(bytes, static_cast<size_t>(header.bodyOffset));
}

// The value of an encoding's format alone, at the cursor: unsigned, or signed and extended to 64 bits.
std::optional<uint64_t> ReadValue(DwarfCursor& cursor, uint8_t format, unsigned addressSize) {
  const auto extend = [](uint64_t value, unsigned bytes) {
    const unsigned bits = 8 * bytes;
    if (bits < 64 && ((value >> (bits - 1)) & 1) != 0) value |= ~uint64_t{0} << bits;
    return value;
  };
  uint64_t value = 0;
  switch (format) {
    case pe::kAbsolute: value = cursor.Sized(addressSize); break;
    case pe::kSigned: value = extend(cursor.Sized(addressSize), addressSize); break;
    case pe::kUleb128: value = cursor.Uleb(); break;
    case pe::kUdata2: value = cursor.U16(); break;
    case pe::kUdata4: value = cursor.U32(); break;
    case pe::kUdata8: value = cursor.U64(); break;
    case pe::kSleb128: value = static_cast<uint64_t>(cursor.Sleb()); break;
    case pe::kSdata2: value = extend(cursor.U16(), 2); break;
    case pe::kSdata4: value = extend(cursor.U32(), 4); break;
    case pe::kSdata8: value = cursor.U64(); break;
    default: return std::nullopt;
  }
  if (!cursor.ok()) return std::nullopt;
  return value;
}

std::optional<CommonInformation> ReadCie(const CfiSection& section, uint64_t offset, const EntryHeader& header) {
  if (!header.isCie) return std::nullopt;
  DwarfCursor cursor = EntryCursor(section, header);
  CommonInformation cie;
  cie.offset = offset;
  cie.addressSize = section.addressSize;
  cie.version = cursor.U8();
  if (cie.version != 1 && cie.version != 3 && cie.version != 4) return std::nullopt;
  std::string augmentation;
  for (;;) {
    const uint8_t letter = cursor.U8();
    if (!cursor.ok()) return std::nullopt;
    if (letter == 0) break;
    if (augmentation.size() == kMaxAugmentationLetters) return std::nullopt;
    augmentation.push_back(static_cast<char>(letter));
  }
  if (cie.version == 4) {
    cie.addressSize = cursor.U8();
    const uint8_t segmentSelectorSize = cursor.U8();
    if (segmentSelectorSize != 0 || (cie.addressSize != 4 && cie.addressSize != 8)) return std::nullopt;
  }
  if (augmentation == "eh") cursor.Skip(cie.addressSize);  // old gcc's pointer to its exception table
  cie.codeAlignment = cursor.Uleb();
  cie.dataAlignment = cursor.Sleb();
  cie.returnAddressColumn = cie.version == 1 ? cursor.U8() : cursor.Uleb();
  if (!cursor.ok()) return std::nullopt;

  if (!augmentation.empty() && augmentation[0] == 'z') {
    cie.hasAugmentationData = true;
    const uint64_t length = cursor.Uleb();
    const uint64_t dataOffset = cursor.at();
    if (!cursor.Take(length)) return std::nullopt;
    // The data, read letter by letter; past a letter not known here the rest is passed over, as its
    // length allows.
    const ByteWindow upToData = *WindowOf(section.bytes).Slice(0, dataOffset + length);
    DwarfCursor data(upToData, static_cast<size_t>(dataOffset));
    for (size_t i = 1; i < augmentation.size(); ++i) {
      const char letter = augmentation[i];
      if (letter == 'R') {
        cie.pointerEncoding = data.U8();
      } else if (letter == 'L') {
        data.U8();  // the LSDA pointer's encoding: the pointer is in each FDE's data, passed over
      } else if (letter == 'P') {
        const uint8_t encoding = data.U8();
        // The personality routine's address is not needed: only its bytes are read over.
        if (encoding == pe::kOmit || (encoding & pe::kAligned) == pe::kAligned ||
            !ReadValue(data, encoding & 0x0F, cie.addressSize)) {
          return std::nullopt;
        }
      } else if (letter == 'S') {
        cie.signalFrame = true;
      } else if (letter != 'B' && letter != 'G') {
        break;
      }
      if (!data.ok()) return std::nullopt;
    }
  } else if (!augmentation.empty() && augmentation != "eh") {
    return std::nullopt;  // data of a form not known here, and no length to pass over it
  }
  cie.instructionsOffset = cursor.at();
  cie.instructions = *WindowOf(section.bytes).Slice(cursor.at(), header.end - cursor.at());
  return cie;
}

std::optional<FrameDescription> ReadFde(const CfiSection& section, uint64_t offset, const EntryHeader& header,
                                        const CommonInformation& cie) {
  DwarfCursor cursor = EntryCursor(section, header);
  FrameDescription fde;
  fde.offset = offset;
  fde.cie = cie;
  uint64_t at = cursor.at();
  const auto begin = ReadEncodedPointer(section, cie.pointerEncoding, cie.addressSize, at);
  if (!begin) return std::nullopt;
  cursor.Seek(at);
  // The range is a length: the format alone, counted from nothing.
  const auto range = ReadValue(cursor, cie.pointerEncoding & 0x0F, cie.addressSize);
  if (!range || at > header.end || cursor.at() > header.end) return std::nullopt;
  const uint64_t mask = AddressMask(cie.addressSize);
  if (*range > mask - *begin) return std::nullopt;  // past the top of the address space
  fde.begin = *begin;
  fde.end = *begin + *range;
  if (cie.hasAugmentationData) cursor.Skip(cursor.Uleb());
  if (!cursor.ok()) return std::nullopt;
  fde.instructionsOffset = cursor.at();
  fde.instructions = *WindowOf(section.bytes).Slice(cursor.at(), header.end - cursor.at());
  return fde;
}

}  // namespace

std::optional<uint64_t> ReadEncodedPointer(const CfiSection& section, uint8_t encoding, unsigned addressSize,
                                           uint64_t& offset, std::optional<uint64_t> function) {
  if (encoding == pe::kOmit || (encoding & pe::kIndirect) != 0) return std::nullopt;
  DwarfCursor cursor(WindowOf(section.bytes), 0);
  cursor.Seek(offset);
  const uint8_t application = encoding & 0x70;
  const uint64_t mask = AddressMask(addressSize);
  if (application == pe::kAligned) {
    if ((encoding & 0x0F) != pe::kAbsolute) return std::nullopt;
    const uint64_t address = section.address + cursor.at();
    cursor.Skip((addressSize - address % addressSize) % addressSize);
  }
  const uint64_t fieldAddress = section.address + cursor.at();
  const auto value = ReadValue(cursor, encoding & 0x0F, addressSize);
  if (!value) return std::nullopt;
  uint64_t base = 0;
  switch (application) {
    case pe::kAbsolute:
    case pe::kAligned: break;
    case pe::kPcRelative: base = fieldAddress; break;
    case pe::kFunctionRelative:
      if (!function) return std::nullopt;
      base = *function;
      break;
    default: return std::nullopt;  // text- and data-relative: no base a PE image gives
  }
  offset = cursor.at();
  return (base + *value) & mask;
}

std::optional<CommonInformation> ReadCommonInformation(const CfiSection& section, uint64_t offset) {
  const auto header = ReadEntryHeader(section, offset);
  if (!header) return std::nullopt;
  return ReadCie(section, offset, *header);
}

std::optional<FrameDescription> ReadFrameDescription(const CfiSection& section, uint64_t offset) {
  const auto header = ReadEntryHeader(section, offset);
  if (!header || header->isCie || header->cieOffset == offset) return std::nullopt;
  const auto cie = ReadCommonInformation(section, header->cieOffset);
  if (!cie) return std::nullopt;
  return ReadFde(section, offset, *header, *cie);
}

CfiTable CfiTable::Index(const CfiSection& section) {
  CfiTable table;
  table.section_ = section;
  // FDEs usually share one CIE: the last one read is kept.
  std::optional<CommonInformation> lastCie;
  for (uint64_t offset = 0; offset < section.bytes.size();) {
    const auto header = ReadEntryHeader(section, offset);
    if (!header) break;  // the end, or a length that leaves the next entry nowhere
    if (!header->isCie && header->cieOffset != offset) {
      if (!lastCie || lastCie->offset != header->cieOffset) lastCie = ReadCommonInformation(section, header->cieOffset);
      if (lastCie) {
        const auto fde = ReadFde(section, offset, *header, *lastCie);
        if (fde && fde->begin < fde->end) table.entries_.push_back(Entry{fde->begin, fde->end, offset});
        if (table.entries_.size() == kMaxIndexedDescriptions) break;
      }
    }
    offset = header->end;
  }
  std::sort(table.entries_.begin(), table.entries_.end(), [](const Entry& a, const Entry& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.offset < b.offset;
  });
  return table;
}

std::optional<FrameDescription> CfiTable::Find(uint64_t address) const {
  auto after = std::upper_bound(entries_.begin(), entries_.end(), address,
                                [](uint64_t value, const Entry& entry) { return value < entry.begin; });
  if (after == entries_.begin()) return std::nullopt;
  const Entry& entry = *--after;
  if (address >= entry.end) return std::nullopt;
  return ReadFrameDescription(section_, entry.offset);
}

}  // namespace qora::collector
