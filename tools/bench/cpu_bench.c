// A compute-bound mix for tools/bench-cpu: CRC-32, a sort, a prime sieve and
// 32-bit multiply/divide, repeated. Prints a checksum so that vboard and
// qemu-mipsel can be seen to agree.
#include "rt.h"

#ifndef ROUNDS
#define ROUNDS 40
#endif

static u32 table[256];
static unsigned char buf[16384];
static i32 arr[4096];
static unsigned char sieve[32768];

static u32 crc(const unsigned char* p, unsigned n) {
  u32 c = ~0u;
  while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}
static void shellsort(i32* v, int n) {
  for (int gap = n / 2; gap > 0; gap /= 2)
    for (int i = gap; i < n; ++i) {
      i32 t = v[i];
      int j = i;
      for (; j >= gap && v[j - gap] > t; j -= gap) v[j] = v[j - gap];
      v[j] = t;
    }
}

int main(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  u32 x = 1, sum = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    for (unsigned i = 0; i < sizeof buf; ++i) buf[i] = (unsigned char)((x = x * 1664525u + 1013904223u) >> 24);
    sum += crc(buf, sizeof buf);
    for (int i = 0; i < 4096; ++i) arr[i] = (i32)(x = x * 1664525u + 1013904223u);
    shellsort(arr, 4096);
    sum += (u32)arr[round];
    memset(sieve, 0, sizeof sieve);
    u32 primes = 0;
    for (u32 i = 2; i < sizeof sieve; ++i) {
      if (sieve[i]) continue;
      ++primes;
      for (u32 j = i * 2; j < sizeof sieve; j += i) sieve[j] = 1;
    }
    sum += primes;
    for (u32 i = 1; i < 20000; ++i) sum += (x / i) * (x % (i + 7));
  }
  put_str("checksum ");
  put_hex(sum);
  put_char('\n');
  return 0;
}
