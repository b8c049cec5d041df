// The DWARF call frame information reader and the x86 step that follows its rows, two ways, chosen by
// the input's first byte:
//
// - even: a model. The input is read as a list of plain operations (advance, define the CFA, save a
//   register, restore, remember and restore the state, ...) for a CIE and an FDE. They are written as
//   DW_CFA instructions, each in one of the forms that mean the same (DW_CFA_offset, offset_extended or
//   offset_extended_sf; advance_loc, advance_loc1, 2 or 4; ...), into an .eh_frame or a .debug_frame
//   section, and the row the reader gives at an address is held against what a plain interpreter of the
//   list says is in effect there, or against its refusal.
// - odd: raw bytes as a section (and as a PE file, and as an expression), read at every offset and
//   probed at addresses from the input: whatever the bytes, an FDE found holds the address, a row starts
//   inside it and before the address, and a step gives 32-bit registers with the stack pointer known.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/symbols/byte_source.h"
#include "crash/dwarf_cfi_row.h"
#include "crash/dwarf_cfi_table.h"
#include "crash/dwarf_expression.h"
#include "crash/pe_cfi_sections.h"
#include "crash/x86_cfi_step.h"
#include "fuzz_input.h"

namespace {

using namespace qora::collector;
using qora::fuzz::FuzzInput;

constexpr uint64_t kFunction = 0x401000;
constexpr uint64_t kLength = 0x10000;
constexpr uint64_t kSectionAddress = 0x405000;

// ---- the model ----

enum class Kind : uint8_t {
  kAdvance, kDefCfa, kDefCfaOffset, kDefCfaRegister, kOffset, kRestore, kUndefined, kSameValue, kRegister,
  kValOffset, kRemember, kRestoreState, kArgsSize, kNop, kDefCfaExpression, kExpression, kCount
};

struct Operation {
  Kind kind = Kind::kNop;
  uint64_t reg = 0;
  uint64_t other = 0;   // a second register, a delta, an offset in units of the data alignment
  std::string bytes;    // an expression
  uint8_t form = 0;     // which of the equivalent encodings
};

struct ModelState {
  std::optional<CfaRule> cfa;
  std::array<RegisterRule, kCfiColumns> rules{};
};

struct Model {
  uint64_t codeAlignment = 1;
  int64_t dataAlignment = -4;
  std::vector<Operation> cie, fde;
  std::vector<std::string> expressions;  // owned here, so that the rules can point into them
};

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
    value >>= 7;
    const bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
    bytes.push_back(static_cast<char>(done ? byte : byte | 0x80));
    if (done) return bytes;
  }
}
std::string Op(uint8_t opcode) { return std::string(1, static_cast<char>(opcode)); }

// One operation as instructions; the CIE's own may not move the location nor restore.
std::string Encode(const Operation& op, const Model& model) {
  const uint64_t r = op.reg;
  switch (op.kind) {
    case Kind::kAdvance: {
      const uint64_t delta = op.other;
      if (op.form % 4 == 0 && delta < 64) return Op(static_cast<uint8_t>(0x40 | delta));
      if (op.form % 4 <= 1 && delta < 256) return Op(0x02) + Le(delta, 1);
      if (op.form % 4 <= 2 && delta < 65536) return Op(0x03) + Le(delta, 2);
      return Op(0x04) + Le(delta, 4);
    }
    case Kind::kDefCfa: {
      const int64_t offset = static_cast<int64_t>(op.other);
      if (op.form % 2 == 1 && offset % model.dataAlignment == 0) {
        return Op(0x12) + Uleb(r) + Sleb(offset / model.dataAlignment);
      }
      return Op(0x0C) + Uleb(r) + Uleb(op.other);
    }
    case Kind::kDefCfaOffset: {
      const int64_t offset = static_cast<int64_t>(op.other);
      if (op.form % 2 == 1 && offset % model.dataAlignment == 0) return Op(0x13) + Sleb(offset / model.dataAlignment);
      return Op(0x0E) + Uleb(op.other);
    }
    case Kind::kDefCfaRegister: return Op(0x0D) + Uleb(r);
    case Kind::kOffset: {
      // `other` is the factored offset, as DW_CFA_offset takes it.
      if (op.form % 3 == 0 && r < 64) return Op(static_cast<uint8_t>(0x80 | r)) + Uleb(op.other);
      if (op.form % 3 == 1) return Op(0x05) + Uleb(r) + Uleb(op.other);
      return Op(0x11) + Uleb(r) + Sleb(static_cast<int64_t>(op.other));
    }
    case Kind::kRestore:
      if (op.form % 2 == 0 && r < 64) return Op(static_cast<uint8_t>(0xC0 | r));
      return Op(0x06) + Uleb(r);
    case Kind::kUndefined: return Op(0x07) + Uleb(r);
    case Kind::kSameValue: return Op(0x08) + Uleb(r);
    case Kind::kRegister: return Op(0x09) + Uleb(r) + Uleb(op.other);
    case Kind::kValOffset:
      if (op.form % 2 == 0) return Op(0x14) + Uleb(r) + Uleb(op.other);
      return Op(0x15) + Uleb(r) + Sleb(static_cast<int64_t>(op.other));
    case Kind::kRemember: return Op(0x0A);
    case Kind::kRestoreState: return Op(0x0B);
    case Kind::kArgsSize: return Op(0x2E) + Uleb(op.other);
    case Kind::kNop: return Op(0x00);
    case Kind::kDefCfaExpression: return Op(0x0F) + Uleb(op.bytes.size()) + op.bytes;
    case Kind::kExpression: return Op(0x10) + Uleb(r) + Uleb(op.bytes.size()) + op.bytes;
    case Kind::kCount: break;
  }
  return {};
}

ByteWindow Window(const std::string& bytes) {
  return ByteWindow(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The plain interpreter: the row in effect at `address`, or none where the reader must refuse.
std::optional<ModelState> Interpret(const Model& model, uint64_t address) {
  ModelState state;
  std::array<RegisterRule, kCfiColumns> initial{};
  std::vector<ModelState> remembered;
  uint64_t location = kFunction;
  const auto set = [&](uint64_t reg, RegisterRule rule) {
    if (reg < kCfiColumns) state.rules[reg] = rule;
  };
  bool reached = false;  // the next row would start past the address
  for (int pass = 0; pass < 2 && !reached; ++pass) {
    const bool inCie = pass == 0;
    for (const Operation& op : inCie ? model.cie : model.fde) {
      if (reached) break;
      switch (op.kind) {
        case Kind::kAdvance: {
          const uint64_t next = location + op.other * model.codeAlignment;
          if (next > address) {
            reached = true;
          } else {
            location = next;
          }
          break;
        }
        case Kind::kDefCfa: state.cfa = CfaRule{false, op.reg, static_cast<int64_t>(op.other), {}}; break;
        case Kind::kDefCfaOffset:
          if (!state.cfa || state.cfa->isExpression) return std::nullopt;
          state.cfa->offset = static_cast<int64_t>(op.other);
          break;
        case Kind::kDefCfaRegister:
          if (!state.cfa || state.cfa->isExpression) return std::nullopt;
          state.cfa->reg = op.reg;
          break;
        case Kind::kOffset:
          set(op.reg, RegisterRule{RuleKind::kOffset, static_cast<int64_t>(op.other) * model.dataAlignment, 0, {}});
          break;
        case Kind::kValOffset:
          set(op.reg, RegisterRule{RuleKind::kValOffset, static_cast<int64_t>(op.other) * model.dataAlignment, 0, {}});
          break;
        case Kind::kRestore:
          if (op.reg < kCfiColumns) state.rules[op.reg] = initial[op.reg];
          break;
        case Kind::kUndefined: set(op.reg, RegisterRule{RuleKind::kUndefined, 0, 0, {}}); break;
        case Kind::kSameValue: set(op.reg, RegisterRule{RuleKind::kSameValue, 0, 0, {}}); break;
        case Kind::kRegister: set(op.reg, RegisterRule{RuleKind::kRegister, 0, op.other, {}}); break;
        case Kind::kRemember:
          if (remembered.size() == kMaxRememberedStates) return std::nullopt;
          remembered.push_back(state);
          break;
        case Kind::kRestoreState:
          if (remembered.empty()) return std::nullopt;
          state = remembered.back();
          remembered.pop_back();
          break;
        case Kind::kArgsSize:
        case Kind::kNop:
        case Kind::kCount: break;
        case Kind::kDefCfaExpression: state.cfa = CfaRule{true, 0, 0, Window(op.bytes)}; break;
        case Kind::kExpression: set(op.reg, RegisterRule{RuleKind::kExpression, 0, 0, Window(op.bytes)}); break;
      }
    }
    if (inCie) initial = state.rules;
  }
  if (!state.cfa) return std::nullopt;
  return state;
}

Operation ReadOperation(FuzzInput& input, bool inCie) {
  Operation op;
  const uint8_t choice = input.Byte();
  op.form = input.Byte();
  op.kind = static_cast<Kind>(choice % static_cast<uint8_t>(Kind::kCount));
  // The CIE's instructions cannot move the location or restore: those are left to the FDE.
  if (inCie && (op.kind == Kind::kAdvance || op.kind == Kind::kRestore || op.kind == Kind::kRestoreState ||
                op.kind == Kind::kRemember)) {
    op.kind = Kind::kNop;
  }
  op.reg = input.Byte() % 20;  // some past the columns kept
  switch (op.kind) {
    case Kind::kAdvance: op.other = op.form & 0x80 ? input.Number() % 0x20000 : input.Byte() % 80; break;
    case Kind::kRegister: op.other = input.Byte() % 20; break;
    case Kind::kDefCfaExpression:
    case Kind::kExpression: op.bytes = input.Text(8); break;
    default: op.other = input.Byte(); break;
  }
  return op;
}

void CheckModel(FuzzInput& input) {
  Model model;
  const uint8_t shape = input.Byte();
  model.codeAlignment = uint64_t{1} << (shape % 3);
  static constexpr int64_t kDataAlignments[] = {-4, -1, 1, 4};
  model.dataAlignment = kDataAlignments[(shape >> 2) % 4];
  const bool ehFrame = (shape & 0x10) != 0;
  const uint64_t address = kFunction + (input.Number() % kLength);
  const size_t cieCount = input.Byte() % 4;
  for (size_t i = 0; i < cieCount; ++i) model.cie.push_back(ReadOperation(input, true));
  for (size_t i = 0; i < 48 && !input.empty(); ++i) model.fde.push_back(ReadOperation(input, false));

  std::string cieInstructions, fdeInstructions;
  for (const Operation& op : model.cie) cieInstructions += Encode(op, model);
  for (const Operation& op : model.fde) fdeInstructions += Encode(op, model);

  // The section: one CIE, one FDE, as its own format writes them.
  std::string section;
  std::string cieBody = Op(1) + (ehFrame ? std::string("zR") : std::string()) + Op(0) + Uleb(model.codeAlignment) +
                        Sleb(model.dataAlignment) + Le(8, 1);
  if (ehFrame) cieBody += Uleb(1) + Op(0x1B);  // pc-relative, signed four bytes
  cieBody += cieInstructions;
  section += Le(4 + cieBody.size(), 4) + Le(ehFrame ? 0 : 0xFFFFFFFF, 4) + cieBody;
  const uint64_t fdeAt = section.size();
  const uint64_t beginAt = fdeAt + 8;
  std::string fdeBody = ehFrame ? Le(kFunction - (kSectionAddress + beginAt), 4) : Le(kFunction, 4);
  fdeBody += Le(kLength, 4);
  if (ehFrame) fdeBody += Uleb(0);
  fdeBody += fdeInstructions;
  section += Le(4 + fdeBody.size(), 4) + Le(ehFrame ? beginAt - 4 : 0, 4) + fdeBody;

  const CfiSection view{ehFrame ? CfiFormat::kEhFrame : CfiFormat::kDebugFrame, section, kSectionAddress, 4};
  const CfiTable table = CfiTable::Index(view);
  const std::optional<FrameDescription> fde = table.Find(address);
  QORA_REQUIRE(fde && fde->begin == kFunction && fde->end == kFunction + kLength);
  const std::optional<CfiRow> row = RowAt(view, *fde, address);
  const std::optional<ModelState> expected = Interpret(model, address);
  QORA_REQUIRE(row.has_value() == expected.has_value());
  if (!row) return;
  QORA_REQUIRE(row->cfa == *expected->cfa);
  for (size_t column = 0; column < kCfiColumns; ++column) QORA_REQUIRE(row->rules[column] == expected->rules[column]);
  QORA_REQUIRE(row->start >= kFunction && row->start <= address);
}

// ---- raw bytes ----

void CheckRaw(FuzzInput& input) {
  const uint8_t shape = input.Byte();
  const uint64_t address = input.Number();
  std::array<uint32_t, 4> probes{};
  for (uint32_t& probe : probes) probe = input.Number();
  const std::vector<uint8_t> rest = input.Rest();
  const std::string bytes(rest.begin(), rest.end());

  const CfiSection section{(shape & 1) ? CfiFormat::kEhFrame : CfiFormat::kDebugFrame, bytes, address, 4};
  // Every offset as the start of an entry: a read keeps to the section, or refuses.
  for (uint64_t offset = 0; offset < bytes.size() && offset < 256; ++offset) {
    if (const auto fde = ReadFrameDescription(section, offset)) {
      // Within the address space of the CIE's addresses: four bytes, unless a version 4 CIE says eight.
      QORA_REQUIRE(fde->begin <= fde->end && (fde->cie.addressSize == 8 || fde->end <= 0xFFFFFFFF));
      QORA_REQUIRE(fde->instructions.size() <= bytes.size() && fde->cie.instructions.size() <= bytes.size());
    }
  }

  // The stack: the input's bytes again, at 0x70F000, and the registers from the probes.
  const std::string& stack = bytes;
  const StackRead read = [&stack](uint64_t at, unsigned size) -> std::optional<uint64_t> {
    if (at < 0x70F000 || at - 0x70F000 > stack.size() || stack.size() - (at - 0x70F000) < size) return std::nullopt;
    uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(stack[at - 0x70F000 + i]);
    return value;
  };
  const CfiTable table = CfiTable::Index(section);
  QORA_REQUIRE(table.size() <= kMaxIndexedDescriptions);
  for (const uint32_t probe : probes) {
    const auto fde = table.Find(probe);
    if (!fde) continue;
    QORA_REQUIRE(fde->begin <= probe && probe < fde->end);
    const auto row = RowAt(section, *fde, probe);
    if (!row) continue;
    QORA_REQUIRE(row->start >= fde->begin && row->start <= probe);
    X86Frame callee;
    callee.pc = probe;
    for (size_t reg = 0; reg < 8; ++reg) callee.registers[reg] = 0x70F000 + 4 * (probes[reg % 4] % 64);
    callee.known = shape >> 1;
    if (const auto caller = X86CallerByCfi(*row, fde->cie.returnAddressColumn, callee, read)) {
      QORA_REQUIRE((caller->known & (1u << kStackPointerRegister)) != 0 && caller->pc <= 0xFFFFFFFF);
      for (size_t reg = 0; reg < 8; ++reg) QORA_REQUIRE(caller->registers[reg] <= 0xFFFFFFFF);
    }
  }

  // The bytes as an expression, with every register known.
  ExpressionInputs inputs;
  inputs.registerValue = [](uint64_t reg) -> std::optional<uint64_t> {
    if (reg >= 8) return std::nullopt;
    return 0x70F000 + 4 * reg;
  };
  inputs.readMemory = read;
  if (const auto value = EvaluateExpression(Window(bytes), inputs, address & 0xFFFFFFFF)) {
    QORA_REQUIRE(*value <= 0xFFFFFFFF);
  }

  // And as a PE file: what it keeps of its sections fits the budget.
  const uint64_t budget = probes[0] % (bytes.size() + 1);
  if (const auto cfi = ReadPeCfi(qora::symbols::MemoryBytes(bytes.data(), bytes.size()), budget)) {
    uint64_t kept = 0;
    for (const PeCfiSection& piece : cfi->sections) kept += piece.bytes.size();
    QORA_REQUIRE(kept <= budget && cfi->sections.size() <= 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  if (input.Byte() % 2 == 0) {
    CheckModel(input);
  } else {
    CheckRaw(input);
  }
  return 0;
}
