#include "crash/stack_unwind.h"

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "crash/module_cfi.h"
#include "crash/module_finder.h"
#include "crash/pe_unwind_info.h"
#include "crash/x86_cfi_step.h"

namespace qora::collector {
namespace {

// The crashing thread's stack as the dump holds it. Every read is checked against it.
class StackMemory {
 public:
  explicit StackMemory(const CrashingThread& thread) : start_(thread.stackStart), bytes_(thread.stack) {}

  std::optional<uint64_t> Read(uint64_t address, unsigned size) const {
    if (address < start_ || address - start_ > bytes_.size() || bytes_.size() - (address - start_) < size) {
      return std::nullopt;
    }
    const size_t at = static_cast<size_t>(address - start_);
    uint64_t value = 0;
    for (unsigned i = size; i-- > 0;) value = (value << 8) | bytes_[at + i];
    return value;
  }

  uint64_t start() const { return start_; }
  uint64_t end() const { return start_ + bytes_.size(); }

 private:
  uint64_t start_;
  const std::vector<uint8_t>& bytes_;
};

// Where the walk stands: the frame's registers.
struct WalkState {
  uint64_t pc = 0;
  GeneralRegisters registers{};
  uint32_t known = ~0u;  // bit i set: registers[i] is known (x86 only; the crash's context knows all)
  uint64_t& sp() { return registers[kStackPointerRegister]; }
  uint64_t sp() const { return registers[kStackPointerRegister]; }
};

class Walker {
 public:
  Walker(const Minidump& dump, const ModuleBinaries& binaries)
      : dump_(dump), binaries_(binaries), finder_(dump.modules), memory_(dump.crashingThread),
        pointerSize_(PointerSize(dump.system.cpu)) {}

  std::vector<UnwoundFrame> Walk() {
    WalkState state;
    state.pc = dump_.crashingThread.instructionPointer;
    state.registers = dump_.crashingThread.registers;
    state.sp() = dump_.crashingThread.stackPointer;
    Push(state, FrameTrust::Context);
    std::set<std::pair<uint64_t, uint64_t>> seen{{state.pc, state.sp()}};

    while (frames_.size() < kMaxUnwoundFrames) {
      const bool first = frames_.size() == 1;
      std::optional<WalkState> caller;
      FrameTrust trust = FrameTrust::Cfi;
      if (dump_.system.cpu == CpuArchitecture::X64) {
        caller = UnwindX64(state, first);
      } else {
        // A signal frame's caller was interrupted rather than calling: its address is its own.
        const bool exact = first || calleeInterrupted_;
        calleeInterrupted_ = false;
        caller = UnwindX86Cfi(state, exact);
        if (!caller) {
          caller = UnwindFramePointer(state);
          trust = FrameTrust::FramePointer;
        }
      }
      if (!caller) {
        Scan(state.sp());
        break;
      }
      if (caller->pc == 0) break;  // the thread's outermost frame
      if (caller->sp() <= state.sp() || !seen.insert({caller->pc, caller->sp()}).second) break;
      state = *caller;
      Push(state, trust);
    }
    return std::move(frames_);
  }

 private:
  void Push(const WalkState& state, FrameTrust trust) {
    UnwoundFrame frame;
    frame.address = state.pc;
    frame.module = finder_.Find(state.pc);
    frame.offset = frame.module ? state.pc - dump_.modules[*frame.module].base : state.pc;
    frame.stackPointer = state.sp();
    frame.trust = trust;
    frames_.push_back(frame);
  }

  // Pointer-aligned slots from `from` up that hold an address in a module, as ScanStack takes them.
  void Scan(uint64_t from) {
    // A stack pointer past the stack's bytes (a dump whose stack does not hold it) has nothing above it.
    if (from >= memory_.end()) return;
    const uint64_t misalignment = from % pointerSize_;
    uint64_t slot = from;
    if (misalignment != 0 && __builtin_add_overflow(from, pointerSize_ - misalignment, &slot)) return;
    if (slot < memory_.start()) slot = memory_.start() + (pointerSize_ - memory_.start() % pointerSize_) % pointerSize_;
    for (; frames_.size() < kMaxUnwoundFrames; slot += pointerSize_) {
      const auto value = memory_.Read(slot, pointerSize_);
      if (!value) break;
      if (!finder_.Find(*value)) continue;
      WalkState found;
      found.pc = *value;
      found.sp() = slot + pointerSize_;
      Push(found, FrameTrust::Scan);
    }
  }

  // The module's unwind tables, read once per walk; none without a binary that matches the module.
  const PeUnwindTables* TablesOf(size_t module) {
    auto known = tables_.find(module);
    if (known == tables_.end()) {
      std::optional<PeUnwindTables> tables;
      const std::string_view binary = binaries_.image ? binaries_.image(module) : std::string_view();
      if (!binary.empty()) tables = PeUnwindTables::Read(binary);
      const MinidumpModule& recorded = dump_.modules[module];
      if (tables && (tables->timeStamp() != recorded.timeStamp || tables->sizeOfImage() != recorded.size)) {
        tables.reset();
      }
      known = tables_.emplace(module, std::move(tables)).first;
    }
    return known->second ? &*known->second : nullptr;
  }

  std::optional<WalkState> UnwindX64(const WalkState& callee, bool first) {
    const std::optional<size_t> module = finder_.Find(callee.pc);
    if (!module) return std::nullopt;
    const PeUnwindTables* tables = TablesOf(*module);
    if (!tables) return std::nullopt;
    // The module is smaller than 4 GiB, so the offset fits.
    const auto rva = static_cast<uint32_t>(callee.pc - dump_.modules[*module].base);
    // A caller's return address may lie just past its function, after a call that does not return; the
    // call itself is the byte before.
    const uint32_t lookup = first || rva == 0 ? rva : rva - 1;

    WalkState state = callee;
    std::optional<RuntimeFunction> function = tables->FunctionAt(lookup);
    if (!function && !tables->complete()) return std::nullopt;
    bool machineFrame = false;
    for (size_t link = 0; function; ++link) {
      if (link == kMaxUnwindChain) return std::nullopt;
      const std::optional<UnwindInfo> info = tables->UnwindInfoAt(function->unwindInfo);
      if (!info) return std::nullopt;
      if (!Undo(*info, *function, rva, state, machineFrame)) return std::nullopt;
      function = info->chained;
    }
    if (!machineFrame) {
      const auto returnAddress = memory_.Read(state.sp(), 8);
      if (!returnAddress) return std::nullopt;
      state.pc = *returnAddress;
      state.sp() += 8;
    }
    return state;
  }

  // Undoes one record's codes on the state, skipping those of prolog instructions not yet run.
  bool Undo(const UnwindInfo& info, const RuntimeFunction& function, uint32_t rva, WalkState& state,
            bool& machineFrame) {
    const bool inProlog = rva >= function.begin && rva - function.begin < info.prologSize;
    const uint32_t reached = inProlog ? rva - function.begin : UINT32_MAX;
    const auto applies = [&](const UnwindCode& code) { return code.prologOffset <= reached; };

    // Saves are relative to the frame: the frame register less its offset once it is set, else the stack
    // pointer as it stands when this record's unwinding starts.
    uint64_t frame = state.sp();
    for (const UnwindCode& code : info.codes) {
      if (code.op != UnwindOp::SetFpreg || !applies(code)) continue;
      if (info.frameRegister == 0) return false;
      frame = state.registers[info.frameRegister] - info.frameOffset;
    }

    for (const UnwindCode& code : info.codes) {
      if (!applies(code)) continue;
      switch (code.op) {
        case UnwindOp::PushNonvol: {
          const auto value = memory_.Read(state.sp(), 8);
          if (!value) return false;
          state.registers[code.info] = *value;
          state.sp() += 8;
          break;
        }
        case UnwindOp::AllocLarge:
        case UnwindOp::AllocSmall: state.sp() += code.value; break;
        case UnwindOp::SetFpreg: state.sp() = frame; break;
        case UnwindOp::SaveNonvol:
        case UnwindOp::SaveNonvolFar: {
          const auto value = memory_.Read(frame + code.value, 8);
          if (!value) return false;
          state.registers[code.info] = *value;
          break;
        }
        case UnwindOp::SaveXmm128:
        case UnwindOp::SaveXmm128Far:
        case UnwindOp::Epilog: break;  // vector registers play no part in finding callers
        case UnwindOp::PushMachframe: {
          // The processor pushed ss, rsp, rflags, cs and rip, below them an error code when info is 1.
          const uint64_t at = state.sp() + (code.info == 1 ? 8 : 0);
          const auto pc = memory_.Read(at, 8);
          const auto sp = memory_.Read(at + 24, 8);
          if (!pc || !sp) return false;
          state.pc = *pc;
          state.sp() = *sp;
          machineFrame = true;
          break;
        }
      }
    }
    return true;
  }

  // The module's call frame information, read once per walk.
  const ModuleCfi& CfiOf(size_t module) {
    std::unique_ptr<ModuleCfi>& known = cfi_[module];
    if (!known) {
      const std::string_view image = binaries_.image ? binaries_.image(module) : std::string_view();
      const PeCfi* debugFile = binaries_.debugFile ? binaries_.debugFile(module) : nullptr;
      known = std::make_unique<ModuleCfi>(image, debugFile, dump_.modules[module]);
    }
    return *known;
  }

  // The caller by the first row in effect at the address that can be followed.
  std::optional<WalkState> UnwindX86Cfi(const WalkState& callee, bool exact) {
    const std::optional<size_t> module = finder_.Find(callee.pc);
    if (!module) return std::nullopt;
    const uint64_t rva = callee.pc - dump_.modules[*module].base;
    // A caller's return address may lie just past its function, after a call that does not return; the
    // call itself is the byte before.
    const uint64_t lookup = exact || rva == 0 ? rva : rva - 1;
    const StackRead read = [this](uint64_t address, unsigned size) { return memory_.Read(address, size); };
    X86Frame frame;
    frame.pc = callee.pc;
    frame.registers = callee.registers;
    frame.known = callee.known;
    for (const ModuleCfi::Row& row : CfiOf(*module).RowsAt(lookup)) {
      const std::optional<X86Frame> caller = X86CallerByCfi(row.row, row.returnAddressColumn, frame, read);
      if (!caller) continue;
      calleeInterrupted_ = row.signalFrame;
      WalkState state;
      state.pc = caller->pc;
      state.registers = caller->registers;
      state.known = caller->known;
      return state;
    }
    return std::nullopt;
  }

  // The x86 frame-pointer chain: ebp points at the caller's ebp, with the return address above it.
  std::optional<WalkState> UnwindFramePointer(const WalkState& callee) {
    if ((callee.known & (1u << kFramePointerRegister)) == 0) return std::nullopt;
    const uint64_t framePointer = callee.registers[kFramePointerRegister];
    if (framePointer % 4 != 0 || framePointer < callee.registers[kStackPointerRegister]) return std::nullopt;
    const auto callerFramePointer = memory_.Read(framePointer, 4);
    const auto returnAddress = memory_.Read(framePointer + 4, 4);
    if (!callerFramePointer || !returnAddress) return std::nullopt;
    // A return address in no module means the chain has left the frames that keep it.
    if (*returnAddress != 0 && !finder_.Find(*returnAddress)) return std::nullopt;
    WalkState caller = callee;
    caller.pc = *returnAddress;
    caller.registers[kFramePointerRegister] = *callerFramePointer;
    caller.sp() = framePointer + 8;
    // The chain says nothing of the other registers, which the callee may have used and not yet restored.
    caller.known = (1u << kFramePointerRegister) | (1u << kStackPointerRegister);
    return caller;
  }

  const Minidump& dump_;
  const ModuleBinaries& binaries_;
  const ModuleFinder finder_;
  const StackMemory memory_;
  const unsigned pointerSize_;
  std::map<size_t, std::optional<PeUnwindTables>> tables_;
  std::map<size_t, std::unique_ptr<ModuleCfi>> cfi_;
  bool calleeInterrupted_ = false;
  std::vector<UnwoundFrame> frames_;
};

}  // namespace

std::string_view FrameTrustName(FrameTrust trust) {
  switch (trust) {
    case FrameTrust::Context: return "context";
    case FrameTrust::Cfi: return "cfi";
    case FrameTrust::FramePointer: return "frame_pointer";
    case FrameTrust::Scan: return "scan";
  }
  return "scan";
}

std::vector<UnwoundFrame> UnwindStack(const Minidump& dump, const ModuleBinaries& binaries) {
  return Walker(dump, binaries).Walk();
}

}  // namespace qora::collector
