#include "sim/debug/rsp.h"

namespace vb::rsp {

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kDigits[] = "0123456789abcdef";

}  // namespace

void Reader::feed(std::string_view bytes, std::vector<Item>& out) {
  for (char ch : bytes) {
    u8 b = static_cast<u8>(ch);
    switch (state_) {
      case Idle:
        if (ch == '$') {
          state_ = Body;
          body_.clear();
          sum_ = 0;
          long_ = false;
        } else if (b == 0x03) {
          out.push_back({Item::Interrupt, {}});
        } else if (ch == '+') {
          out.push_back({Item::Ack, {}});
        } else if (ch == '-') {
          out.push_back({Item::Nak, {}});
        }
        break;
      case Body:
      case Escape:
        if (ch == '#') {
          // An escape cut short by the end of the packet leaves nothing.
          state_ = Sum1;
          break;
        }
        if (ch == '$') {  // a new packet before this one ended: start again
          body_.clear();
          sum_ = 0;
          long_ = false;
          state_ = Body;
          break;
        }
        sum_ = static_cast<u8>(sum_ + b);
        if (state_ == Body && ch == '}') {
          state_ = Escape;
          break;
        }
        if (body_.size() >= kMaxPacket) {
          long_ = true;
        } else {
          body_ += state_ == Escape ? static_cast<char>(b ^ 0x20) : ch;
        }
        state_ = Body;
        break;
      case Sum1:
        got_ = digit(ch);
        state_ = Sum2;
        break;
      case Sum2: {
        int lo = digit(ch);
        state_ = Idle;
        if (long_) {
          out.push_back({Item::TooLong, {}});
        } else if (got_ < 0 || lo < 0 || (got_ << 4 | lo) != sum_) {
          out.push_back({Item::BadChecksum, {}});
        } else {
          out.push_back({Item::Packet, body_});
        }
        body_.clear();
        break;
      }
    }
  }
}

std::string frame(std::string_view payload) {
  std::string out = "$";
  u8 sum = 0;
  for (char ch : payload) {
    if (ch == '#' || ch == '$' || ch == '}' || ch == '*') {
      out += '}';
      sum = static_cast<u8>(sum + '}');
      ch = static_cast<char>(static_cast<u8>(ch) ^ 0x20);
    }
    out += ch;
    sum = static_cast<u8>(sum + static_cast<u8>(ch));
  }
  out += '#';
  out += kDigits[sum >> 4];
  out += kDigits[sum & 15];
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    u8 b = static_cast<u8>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string hex_u32le(u32 v) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    u8 b = static_cast<u8>(v >> (8 * i));
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool unhex(std::string_view digits, std::string& bytes) {
  if (digits.size() % 2) return false;
  bytes.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    int hi = digit(digits[i]), lo = digit(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi << 4 | lo);
  }
  return true;
}

bool parse_hex(std::string_view digits, u32& v) {
  if (digits.empty() || digits.size() > 16) return false;
  u64 x = 0;
  for (char ch : digits) {
    int d = digit(ch);
    if (d < 0) return false;
    x = x << 4 | static_cast<u64>(d);
  }
  // GDB's MIPS target sends 32-bit addresses sign-extended to 64 bits.
  u64 top = x >> 32;
  if (top != 0 && !(top == 0xFFFFFFFFu && (x & 0x80000000u))) return false;
  v = static_cast<u32>(x);
  return true;
}

}  // namespace vb::rsp
