// Declarative special-function-register blocks.
//
// A peripheral model describes its registers as a table, the way the
// reference manual's register tables read: each register by name and offset
// with its reset value and its fields (name, bits, access). Masks are derived
// from the fields:
//   Acc::RW    software reads and writes it;
//   Acc::R     read-only: set and cleared by hardware, writes are ignored;
//   Acc::W1C   a written 1 clears the bit (by any write form), a 0 leaves it;
//   Acc::Rsv0, Acc::Rsv1  reserved with a required value (r-0 / r-1);
//   bits in no field are unimplemented (U-0): they read 0 and writes to
//   them are ignored, as the data sheet says; that is not an error.
// A field may also name encodings the data sheet marks reserved (a 2-bit
// mode field whose value 11 is "reserved").
//
// The SfrBus routes the 1 MB SFR window to blocks, applies the CLR/SET/INV
// alias semantics and sub-word lanes, and enforces strict mode. Each report
// names the register (or address), the bit or field, and the guest PC:
//   - an access to an address no block implements;
//   - a CLR/SET/INV access to a register that has no aliases;
//   - a read of a CLR/SET/INV address (the reference manual leaves the
//     data undefined) or of a write-only register;
//   - a write that changes a reserved bit from its required value;
//   - a write that puts a reserved encoding into a field.
// Without strict mode those reads return 0 and the writes take effect as far
// as the writable bits allow (unknown addresses: dropped).
// Writes to read-only bits and registers are ignored silently, as on the
// chip: the reference manual defines that outcome.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/cpubus.h"
#include "sim/core/types.h"

namespace vb {

enum class SfrOp { Write, Clr, Set, Inv };

enum class Acc : u8 { RW, R, W1C, Rsv0, Rsv1 };

struct SfrField {
  const char* name;
  u8 lsb;
  u8 width = 1;
  Acc acc = Acc::RW;
  u32 reserved_codes = 0;  // bit k set: the encoding k is reserved
  u32 mask() const { return (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << lsb; }
};

struct SfrReg {
  const char* name;
  u32 offset;                  // from the block base; 16-byte aligned
  u32 reset = 0;
  u32 mask = 0xFFFFFFFF;       // implemented bits; others read 0
  u32 writable = 0xFFFFFFFF;   // bits software may change (within mask)
  bool aliases = true;         // CLR/SET/INV at +4/+8/+0xC
  u32 reserved = 0;            // bits with a required value ...
  u32 reserved_value = 0;      // ... and that value
  u32 w1c = 0;                 // bits a written 1 clears
  bool write_only = false;     // reads are undefined (strict: reported)
  bool live = false;           // the model computes it (a running count):
                               // writes start from live_value(), not the stored value
  std::vector<SfrField> fields = {};  // empty for registers declared by masks

  // A register declared by its fields; mask, writable, reserved and w1c
  // bits are derived from them. Throws SimError for overlapping fields or a
  // reset value with bits outside every field.
  static SfrReg with_fields(const char* name, u32 offset, u32 reset, std::vector<SfrField> fields,
                            bool aliases = true);
  // The bits of the field of that name; throws SimError if none.
  u32 bits(std::string_view field) const;
};

class SfrBlock {
 public:
  SfrBlock(std::string name, u32 base, std::vector<SfrReg> regs);
  virtual ~SfrBlock() = default;

  const std::string& name() const { return name_; }
  u32 base() const { return base_; }  // physical address
  size_t count() const { return regs_.size(); }
  const SfrReg& desc(size_t i) const { return regs_[i]; }
  // Stored value of register i (the model may change it at any time).
  u32& value(size_t i) { return values_[i]; }
  u32 value(size_t i) const { return values_[i]; }
  // Index of the register with that name; throws SimError if none.
  size_t index(std::string_view name) const;

  // Returns every register to its reset value, then calls on_reset().
  void reset();

  // Behaviour hooks. on_read returns what the CPU sees (default: stored
  // value); it may have side effects (a FIFO pop). on_write runs after the
  // stored value has been updated through `writable`; `written` is the raw
  // value the CPU wrote (already shifted into its lane) and `op` the alias.
  virtual u32 on_read(size_t reg, u32 stored) { (void)reg; return stored; }
  virtual void on_write(size_t reg, u32 old_value, u32 new_value, u32 written, SfrOp op) {
    (void)reg; (void)old_value; (void)new_value; (void)written; (void)op;
  }
  virtual void on_reset() {}
  // The current value of a register declared `live` (what the CPU would
  // read now, without a read's side effects).
  virtual u32 live_value(size_t reg) { return values_[reg]; }

  // Whether on_read / on_write do anything for register i. Every register
  // has both unless the model says otherwise; the CPU's direct path skips
  // the calls where they do nothing.
  bool read_hook(size_t i) const { return !(plain_[i] & kPlainRead); }
  bool write_hook(size_t i) const { return !(plain_[i] & kPlainWrite); }
  bool repeatable(size_t i) const { return plain_[i] & kRepeatable; }
  bool stable(size_t i) const { return plain_[i] & kStable; }
  bool restorable(size_t i) const { return plain_[i] & kRestorable; }
  // What a load of register i would return now, without its side effects:
  // false when a load now would have one. For the stable registers, whose
  // loads have none by default; a model whose stable register's load may
  // have one says when it would not.
  virtual bool quiet_read(size_t reg, u32 stored, u32& out) {
    out = on_read(reg, stored);
    return true;
  }

 protected:
  // For a model: register i has no behaviour on reads (on_read returns the
  // stored value) and/or on writes (on_write does nothing for it).
  void set_plain(size_t i, bool reads, bool writes) {
    plain_[i] = static_cast<u8>((plain_[i] & (kRepeatable | kStable | kRestorable)) | (reads ? kPlainRead : 0) |
                                (writes ? kPlainWrite : 0));
  }
  // For a model: a word store to register i repeated (same value, same
  // alias) with no other access to it in between leaves the model exactly
  // as the last of them alone would (IoReg::repeatable).
  void set_repeatable(size_t i) { plain_[i] |= kRepeatable; }
  // For a model: a word load of register i has no effect (beyond one the
  // first load already had) and returns a value that depends neither on
  // time nor on earlier loads; it changes only in a scheduled event of the
  // model or through a store to the chip (IoReg::stable). Not for a register
  // computed from time (a running count) or one whose read pops a FIFO.
  void set_stable(size_t i) { plain_[i] |= kStable; }
  // For a model: stores to register i act through its value alone and a
  // value with fewer bits set asks for no more (an enable mask; see
  // IoReg::restorable).
  void set_restorable(size_t i) { plain_[i] |= kRestorable; }

 private:
  static constexpr u8 kPlainRead = 1, kPlainWrite = 2, kRepeatable = 4, kStable = 8, kRestorable = 16;
  std::string name_;
  u32 base_;
  std::vector<SfrReg> regs_;
  std::vector<u32> values_;
  std::vector<u8> plain_;
};

class SfrBus {
 public:
  static constexpr u32 kBase = 0x1F800000;  // physical
  static constexpr u32 kSize = 0x00100000;

  // Blocks are owned elsewhere (the chip); overlapping registers are an error.
  void add(SfrBlock& block);
  bool contains(u32 paddr) const { return paddr - kBase < kSize; }

  void set_strict(bool strict) { strict_ = strict; }
  bool strict() const { return strict_; }
  // Supplies the guest PC for error messages.
  void set_pc_source(std::function<u32()> f) { pc_ = std::move(f); }

  // Accesses of size 1, 2 or 4 at a physical address inside the window.
  // Strict-mode violations throw SimError; returns false never (the SFR
  // window itself is always mapped on this chip).
  u32 load(u32 paddr, unsigned size);
  void store(u32 paddr, unsigned size, u32 value);

  // Register by name across all blocks (tests, debugging); nullptr if none.
  struct Ref {
    SfrBlock* block;
    size_t reg;
  };
  bool find(std::string_view name, Ref& out) const;

  // The CPU's direct path to the register at paddr (word aligned, inside
  // the window): false where a word access needs this bus (nothing there,
  // a live register's store, an access strict mode checks or reports).
  // Loads and stores through it behave exactly as load() and store().
  bool io_reg(u32 paddr, IoReg& out) const;

 private:
  [[noreturn]] void fail(const std::string& what) const;
  std::string where() const;
  // Out-of-line error paths (strict mode: they throw; else nothing happens).
  void bad_read(u32 paddr, const SfrReg* d) const;
  void bad_write(u32 paddr, const SfrReg* d) const;
  void reserved_write(const SfrReg& d, u32 target, u32 bad) const;
  void check_fields(const SfrReg& d, u32 target, u32 touched) const;

  // A register as the access paths need it, resolved once when added.
  struct Reg {
    SfrBlock* block;
    u32* value;  // the block's stored value (its storage never moves)
    const SfrReg* desc;
    size_t index;
  };
  std::vector<SfrBlock*> blocks_;
  std::vector<Reg> regs_;
  // One entry per 16-byte slot of the window: index into regs_ + 1 (0 = none).
  std::vector<u16> slot_ = std::vector<u16>(kSize / 16, 0);
  bool strict_ = true;
  std::function<u32()> pc_;
};

}  // namespace vb
