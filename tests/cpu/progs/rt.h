// A freestanding runtime for the mipsel Linux test programs: start-up,
// the write/exit system calls, buffered output and the few helpers the
// compiler calls (64-bit division, memcpy/memset).
#pragma once
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef long long i64;
typedef unsigned long size_t;

void rt_exit(int code) __attribute__((noreturn));
void put_str(const char* s);
void put_char(char c);
void put_hex(u32 v);
void put_udec(u64 v);
void put_dec(i64 v);
void put_kv(const char* key, u64 v);  // "key=v\n"
void* memcpy(void* d, const void* s, size_t n);
void* memset(void* d, int c, size_t n);
void* memmove(void* d, const void* s, size_t n);
