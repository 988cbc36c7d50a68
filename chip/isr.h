// Binding interrupt handlers to vectors.
//
//   ISR_VECTOR(4, _T1Interrupt);
//   void _T1Interrupt() { ... }
//
// Each of the 64 vector slots (EBase + 0x200 + 32 * vector) loads the address
// of its handler and jumps to the common entry code (chip/runtime/exceptions.S).
// That code saves EPC, Status, the caller-saved registers and HI/LO, raises
// Status.IPL to the level of the request, re-enables interrupts, calls the
// handler as an ordinary function, then restores everything and returns with
// eret. The handler runs at the priority its source has in IPCx (level 4 for
// every source in these images), so handlers of equal level never nest.
//
// A slot without a handler goes to _DefaultInterrupt, which stops the program
// (interrupts off, software breakpoint, endless loop).
//
// ISR_VECTOR must appear before the handler's definition and in a source file
// the image links for another reason too (the driver's set-up routine), since
// nothing else pulls a library member in for its handler.
#pragma once

#define ISR_VECTOR(vector, handler)                                          \
  static_assert((vector) >= 0 && (vector) < 64, "vector numbers are 0..63"); \
  extern "C" void handler();                                                 \
  __asm__(".globl __vector_handler_" #vector "\n\t"                          \
          ".set __vector_handler_" #vector ", " #handler)
