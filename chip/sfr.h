// Building blocks for the special function registers of the PIC32MX795F512L.
//
// Most registers sit in a 16-byte slot: the register itself, then its clear,
// set and invert aliases at +4, +8 and +0xC. A write of a mask to an alias
// clears, sets or toggles exactly those bits, in one bus write.
//
// Registers are reached through macros under the chip maker's names, e.g.
//   LATD        the whole register (volatile uint32_t lvalue)
//   LATDCLR     its clear alias, LATDSET, LATDINV likewise
//   LATDbits    the register as a bit-field struct (LATDbits.LATD3)
// A bit-field write is a 32-bit read-modify-write of the register.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace pic32 {

// A register with its clear, set and invert aliases.
struct Sfr {
  volatile uint32_t val;
  volatile uint32_t clr;
  volatile uint32_t set;
  volatile uint32_t inv;
};

// The same slot, with the register also readable as a bit-field struct.
template <typename Bits>
struct SfrBits {
  static_assert(sizeof(Bits) == 4, "bit-field view must cover 32 bits");
  union {
    volatile uint32_t val;
    volatile Bits bits;
  };
  volatile uint32_t clr;
  volatile uint32_t set;
  volatile uint32_t inv;
};

// A register without aliases (buffers, read-only status); the other three
// words of its slot are unused.
struct SfrPlain {
  volatile uint32_t val;
  uint32_t unused[3];
};

static_assert(sizeof(Sfr) == 16);
static_assert(sizeof(SfrPlain) == 16);
static_assert(offsetof(Sfr, clr) == 4 && offsetof(Sfr, set) == 8 && offsetof(Sfr, inv) == 0xC);

// SFRs are reached through the uncached KSEG1 window.
constexpr uint32_t kseg1(uint32_t phys) { return phys | 0xA0000000u; }

}  // namespace pic32

// The register block of type T at a fixed KSEG1 address.
#define PIC32_BLOCK(T, addr) (*reinterpret_cast<T*>(uintptr_t{addr}))

// Sixteen one-bit fields named prefix0..prefix15, then 16 unused bits: the
// layout of every port register.
#define PIC32_BITS16(prefix)                                                              \
  uint32_t prefix##0 : 1; uint32_t prefix##1 : 1; uint32_t prefix##2 : 1;                 \
  uint32_t prefix##3 : 1; uint32_t prefix##4 : 1; uint32_t prefix##5 : 1;                 \
  uint32_t prefix##6 : 1; uint32_t prefix##7 : 1; uint32_t prefix##8 : 1;                 \
  uint32_t prefix##9 : 1; uint32_t prefix##10 : 1; uint32_t prefix##11 : 1;               \
  uint32_t prefix##12 : 1; uint32_t prefix##13 : 1; uint32_t prefix##14 : 1;              \
  uint32_t prefix##15 : 1; uint32_t : 16
