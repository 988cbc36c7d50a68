// Coprocessor 0 access for the M4K core: the core timer (Count, Compare),
// Status and Cause, and the hazard barrier.
#pragma once

#include <stdint.h>

namespace cp0 {

// Register numbers (select 0 unless noted).
enum : unsigned {
  COUNT = 9,
  COMPARE = 11,
  STATUS = 12,  // select 1: IntCtl
  CAUSE = 13,
  EPC = 14,
  EBASE = 15,   // select 1 (select 0: PRId)
  CONFIG = 16,
};

// Status bits.
constexpr uint32_t STATUS_IE = 1u << 0;
constexpr uint32_t STATUS_EXL = 1u << 1;
constexpr uint32_t STATUS_ERL = 1u << 2;
constexpr unsigned STATUS_IPL_SHIFT = 10;  // 6 bits in external-interrupt-controller mode
constexpr uint32_t STATUS_NMI = 1u << 19;
constexpr uint32_t STATUS_BEV = 1u << 22;

// Cause bits.
constexpr unsigned CAUSE_RIPL_SHIFT = 10;  // 6 bits: level of the requested interrupt
constexpr uint32_t CAUSE_IV = 1u << 23;    // interrupts use the special vector (EBase + 0x200)
constexpr uint32_t CAUSE_TI = 1u << 30;    // core timer interrupt pending

template <unsigned Reg, unsigned Sel = 0>
inline uint32_t read() {
  uint32_t value;
  __asm__ volatile("mfc0 %0, $%1, %2" : "=r"(value) : "i"(Reg), "i"(Sel) : "memory");
  return value;
}

template <unsigned Reg, unsigned Sel = 0>
inline void write(uint32_t value) {
  __asm__ volatile("mtc0 %0, $%1, %2" : : "r"(value), "i"(Reg), "i"(Sel) : "memory");
}

// Makes earlier CP0 writes visible to the instructions that follow.
inline void ehb() { __asm__ volatile("ehb" : : : "memory"); }

// The core timer: Count runs at SYSCLK / 2; the core timer interrupt is
// requested when Count reaches Compare, and writing Compare withdraws it.
inline uint32_t count() { return read<COUNT>(); }
inline void set_count(uint32_t value) { write<COUNT>(value); }
inline uint32_t compare() { return read<COMPARE>(); }
inline void set_compare(uint32_t value) { write<COMPARE>(value); }

inline uint32_t status() { return read<STATUS>(); }
inline void set_status(uint32_t value) { write<STATUS>(value); }
inline uint32_t cause() { return read<CAUSE>(); }
inline void set_cause(uint32_t value) { write<CAUSE>(value); }

// Global interrupt enable and disable; each returns the previous Status.
inline uint32_t ei() {
  uint32_t previous;
  __asm__ volatile("ei %0\n\tehb" : "=r"(previous) : : "memory");
  return previous;
}
inline uint32_t di() {
  uint32_t previous;
  __asm__ volatile("di %0\n\tehb" : "=r"(previous) : : "memory");
  return previous;
}

}  // namespace cp0
