// GDB remote serial protocol framing: "$payload#xx" packets with a two-digit
// checksum, "}"-escapes, the one-byte interrupt (0x03) and the "+"/"-"
// acknowledgements. Nothing here knows what a packet means (gdbstub.h).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/types.h"

namespace vb::rsp {

struct Item {
  enum Kind {
    Packet,       // a complete packet, checksum right; data is the unescaped payload
    BadChecksum,  // a complete packet whose checksum is wrong (answer "-")
    TooLong,      // a packet longer than kMaxPacket (answer "-")
    Interrupt,    // 0x03 outside a packet
    Ack,          // "+"
    Nak,          // "-": the last packet sent should be sent again
  };
  Kind kind;
  std::string data;
};

constexpr size_t kMaxPacket = 16384;  // payload bytes, as announced in qSupported

// Splits a byte stream into items. Bytes outside packets other than the
// ones above are ignored, as GDB's own remote code does with line noise.
class Reader {
 public:
  void feed(std::string_view bytes, std::vector<Item>& out);

 private:
  enum State { Idle, Body, Escape, Sum1, Sum2 };
  State state_ = Idle;
  std::string body_;
  u8 sum_ = 0;      // of the bytes as received
  bool long_ = false;
  int got_ = 0;     // the checksum's first digit
};

// "$payload#xx" with "#", "$", "}" and "*" escaped.
std::string frame(std::string_view payload);

// Hex helpers of the protocol.
std::string hex(std::string_view bytes);
std::string hex_u32le(u32 v);              // 8 digits, target (little-endian) byte order
bool unhex(std::string_view digits, std::string& bytes);  // false: odd length or not hex
// A number of 1..16 hex digits that is a 32-bit value or one sign-extended to 64 bits.
bool parse_hex(std::string_view digits, u32& v);

}  // namespace vb::rsp
