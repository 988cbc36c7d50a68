// Integer arithmetic: 32- and 64-bit multiply/divide/remainder of signed and
// unsigned values, shifts, bit counting, a prime sieve, gcd, integer square
// roots and overflow-checked arithmetic.
#include "rt.h"

static u32 x = 0x12345678;
static u32 next(void) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}
static u32 gcd(u32 a, u32 b) {
  while (b) {
    u32 t = a % b;
    a = b;
    b = t;
  }
  return a;
}
static u32 isqrt(u64 v) {
  u64 r = 0, bit = 1ull << 62;
  while (bit > v) bit >>= 2;
  while (bit) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
    bit >>= 2;
  }
  return (u32)r;
}
static int popcount(u32 v) {
  int n = 0;
  while (v) {
    v &= v - 1;
    ++n;
  }
  return n;
}
static unsigned char sieve[20000];

int main(void) {
  u32 h32 = 0;
  u64 h64 = 0;
  for (int i = 0; i < 2000; ++i) {
    u32 a = next(), b = next() >> (i % 31);
    i32 sa = (i32)a, sb = (i32)b | 1;
    if (b == 0) b = 3;
    h32 = h32 * 31 + a / b + a % b + (u32)(sa / sb) + (u32)(sa % sb) + a * b;
    h32 ^= (u32)__builtin_clz(a | 1) << 3 ^ (u32)popcount(b);
    h32 += (a << (i & 31)) ^ (a >> (i & 31)) ^ (u32)(sa >> (i & 31));
    u64 A = (u64)a << 32 | next(), B = (u64)(next() >> (i % 29)) + 1;
    i64 SA = (i64)A, SB = (i64)(B | 1) * ((i & 1) ? -1 : 1);
    h64 = h64 * 1099511628211ull + A / B + A % B + (u64)(SA / SB) + (u64)(SA % SB) + A * B;
    h64 ^= (A << (i & 63)) ^ (A >> (i & 63)) ^ (u64)(SA >> (i & 63));
    h64 += (u64)((i64)sa * sb) + (u64)a * b;
    int ov;
    i32 r;
    ov = __builtin_add_overflow(sa, sb, &r);
    h32 += (u32)ov + (u32)r;
    ov = __builtin_mul_overflow(sa, sb, &r);
    h32 += (u32)ov * 7 + (u32)r;
  }
  put_str("h32=");
  put_hex(h32);
  put_str(" h64=");
  put_hex((u32)(h64 >> 32));
  put_hex((u32)h64);
  put_char('\n');

  int primes = 0;
  u32 last = 0;
  for (u32 i = 2; i < sizeof sieve; ++i) {
    if (sieve[i]) continue;
    ++primes;
    last = i;
    for (u32 j = i * i; j < sizeof sieve; j += i) sieve[j] = 1;
  }
  put_kv("primes", (u64)primes);
  put_kv("last", last);
  u32 g = 0;
  for (int i = 0; i < 500; ++i) g += gcd(next(), next() & 0xFFFFF);
  put_kv("gcdsum", g);
  u64 s = 0;
  for (int i = 0; i < 500; ++i) s += isqrt((u64)next() << 20 | next());
  put_kv("isqrtsum", s);
  put_str("neg ");
  put_dec(-1234567890123ll / 1000);
  put_char(' ');
  put_dec(-1234567890123ll % 1000);
  put_char('\n');
  return 0;
}
