// CRC-32 (table and bitwise), CRC-16/CCITT and Adler-32 over generated data.
#include "rt.h"

static u32 table[256];
static unsigned char data[8192];

static void make_table(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
}
static u32 crc32_table(const unsigned char* p, unsigned n) {
  u32 c = ~0u;
  while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}
static u32 crc32_bits(const unsigned char* p, unsigned n) {
  u32 c = ~0u;
  while (n--) {
    c ^= *p++;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}
static unsigned short crc16(const unsigned char* p, unsigned n) {
  unsigned short c = 0xFFFF;
  while (n--) {
    c ^= (unsigned short)(*p++ << 8);
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (unsigned short)((c << 1) ^ 0x1021) : (unsigned short)(c << 1);
  }
  return c;
}
static u32 adler32(const unsigned char* p, unsigned n) {
  u32 a = 1, b = 0;
  while (n--) {
    a = (a + *p++) % 65521;
    b = (b + a) % 65521;
  }
  return b << 16 | a;
}

int main(void) {
  make_table();
  u32 x = 12345;
  for (unsigned i = 0; i < sizeof data; ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = (unsigned char)(x >> 16);
  }
  static const char check[] = "123456789";
  put_str("crc32(123456789)=");
  put_hex(crc32_table((const unsigned char*)check, 9));
  put_char('\n');
  for (unsigned len = 1; len <= sizeof data; len *= 3) {
    u32 a = crc32_table(data, len), b = crc32_bits(data, len);
    put_str("len ");
    put_udec(len);
    put_str(" crc32 ");
    put_hex(a);
    put_str(a == b ? " ok" : " MISMATCH");
    put_str(" crc16 ");
    put_hex(crc16(data, len));
    put_str(" adler ");
    put_hex(adler32(data, len));
    put_char('\n');
  }
  // Unaligned word reads through memcpy-like byte packing and a packed struct.
  struct __attribute__((packed)) P {
    char c;
    u32 w;
    unsigned short h;
  };
  u32 sum = 0;
  for (unsigned i = 0; i + sizeof(struct P) < sizeof data; i += 7) {
    const struct P* p = (const struct P*)(data + i);
    sum = sum * 31 + p->w + p->h + (u32)p->c;
  }
  put_str("packed sum ");
  put_hex(sum);
  put_char('\n');
  return 0;
}
