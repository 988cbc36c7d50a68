// Initialisation of the globals, called by the start-up code before main.
#include <stdint.h>

extern "C" {
// Defined by the linker script.
extern uint32_t _data_start[];
extern uint32_t _data_end[];
extern const uint32_t _data_load[];  // physical flash address of the initial values
extern uint32_t _bss_start[];
extern uint32_t _bss_end[];
using Constructor = void (*)();
extern Constructor __init_array_start[];
extern Constructor __init_array_end[];

void _crt_init();
}

void _crt_init() {
  // The load address is physical (it is what a programmer writes to the
  // flash); read the initial values through KSEG0.
  const uint32_t* from = reinterpret_cast<const uint32_t*>(reinterpret_cast<uintptr_t>(_data_load) | 0x80000000u);
  for (uint32_t* to = _data_start; to != _data_end; ++to, ++from) *to = *from;
  for (uint32_t* p = _bss_start; p != _bss_end; ++p) *p = 0;
  for (Constructor* c = __init_array_start; c != __init_array_end; ++c) (*c)();
}
