// Basic types shared by every part of vboard.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vb {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// Simulated time in picoseconds. 2^64 ps is about 213 days of board time.
using Time = std::uint64_t;
constexpr Time kNever = ~Time{0};
constexpr Time ps(u64 v) { return v; }
constexpr Time ns(u64 v) { return v * 1000; }
constexpr Time us(u64 v) { return v * 1000'000; }
constexpr Time ms(u64 v) { return v * 1000'000'000; }
constexpr Time sec(u64 v) { return v * 1000'000'000'000; }

// Errors that stop the simulation with a message (bad input, strict-mode
// violations). Guest faults never use this: the guest takes its exception.
struct SimError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A usage or input error (bad option, unknown device, malformed file):
// the CLI prints the message on one line and exits 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vb
