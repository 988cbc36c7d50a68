// The two memory routines the compiler emits calls to for the stack's
// structure copies and clears (there is no C library). Compiled with
// -fno-builtin, so that the loops stay loops.
#include <stddef.h>
#include <stdint.h>

extern "C" void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  const auto* s = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n; i++) d[i] = s[i];
  return dst;
}

extern "C" void* memset(void* dst, int value, size_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(value);
  return dst;
}
