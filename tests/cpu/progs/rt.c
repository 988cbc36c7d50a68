#include "rt.h"

// The kernel enters at __start with the stack pointer set; main's result
// becomes the exit status.
__asm__(
    "  .text\n"
    "  .globl __start\n"
    "  .set push\n"
    "  .set noreorder\n"
    "__start:\n"
    "  jal main\n"
    "  nop\n"
    "  jal rt_exit\n"
    "  move $4, $2\n"
    "  .set pop\n");

int main(void);

static long syscall3(long n, long a, long b, long c) {
  register long v0 __asm__("$2") = n;
  register long a0 __asm__("$4") = a;
  register long a1 __asm__("$5") = b;
  register long a2 __asm__("$6") = c;
  register long a3 __asm__("$7");
  __asm__ volatile("syscall"
                   : "+r"(v0), "=r"(a3)
                   : "r"(a0), "r"(a1), "r"(a2)
                   : "memory", "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25",
                     "hi", "lo");
  return a3 ? -v0 : v0;
}

static char outbuf[4096];
static unsigned outlen;

static void flush(void) {
  unsigned done = 0;
  while (done < outlen) {
    long n = syscall3(4004, 1, (long)(outbuf + done), outlen - done);
    if (n <= 0) break;
    done += (unsigned)n;
  }
  outlen = 0;
}

void rt_exit(int code) {
  flush();
  syscall3(4246, code, 0, 0);
  for (;;) {
  }
}

void put_char(char c) {
  if (outlen == sizeof outbuf) flush();
  outbuf[outlen++] = c;
}
void put_str(const char* s) {
  while (*s) put_char(*s++);
}
void put_hex(u32 v) {
  for (int i = 28; i >= 0; i -= 4) put_char("0123456789abcdef"[(v >> i) & 15]);
}
void put_udec(u64 v) {
  char b[24];
  int n = 0;
  do {
    b[n++] = (char)('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) put_char(b[--n]);
}
void put_dec(i64 v) {
  if (v < 0) {
    put_char('-');
    put_udec(0 - (u64)v);
  } else {
    put_udec((u64)v);
  }
}
void put_kv(const char* key, u64 v) {
  put_str(key);
  put_char('=');
  put_udec(v);
  put_char('\n');
}

void* memcpy(void* d, const void* s, size_t n) {
  unsigned char* dp = d;
  const unsigned char* sp = s;
  while (n--) *dp++ = *sp++;
  return d;
}
void* memmove(void* d, const void* s, size_t n) {
  unsigned char* dp = d;
  const unsigned char* sp = s;
  if (dp < sp) {
    while (n--) *dp++ = *sp++;
  } else {
    while (n--) dp[n] = sp[n];
  }
  return d;
}
void* memset(void* d, int c, size_t n) {
  unsigned char* dp = d;
  while (n--) *dp++ = (unsigned char)c;
  return d;
}

// 64-bit division by shift and subtract.
static u64 udivmod(u64 n, u64 d, u64* rem) {
  if (d == 0) {  // as the hardware divide: no trap; a defined result
    if (rem) *rem = n;
    return ~0ull;
  }
  u64 q = 0, r = 0;
  for (int i = 63; i >= 0; --i) {
    r = (r << 1) | ((n >> i) & 1);
    if (r >= d) {
      r -= d;
      q |= 1ull << i;
    }
  }
  if (rem) *rem = r;
  return q;
}
u64 __udivdi3(u64 n, u64 d) { return udivmod(n, d, 0); }
u64 __umoddi3(u64 n, u64 d) {
  u64 r;
  udivmod(n, d, &r);
  return r;
}
i64 __divdi3(i64 n, i64 d) {
  int neg = (n < 0) != (d < 0);
  u64 q = udivmod(n < 0 ? 0 - (u64)n : (u64)n, d < 0 ? 0 - (u64)d : (u64)d, 0);
  return neg ? (i64)(0 - q) : (i64)q;
}
i64 __moddi3(i64 n, i64 d) {
  u64 r;
  udivmod(n < 0 ? 0 - (u64)n : (u64)n, d < 0 ? 0 - (u64)d : (u64)d, &r);
  return n < 0 ? (i64)(0 - r) : (i64)r;
}
